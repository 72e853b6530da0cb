import { afterEach, describe, expect, it, vi } from "vitest";
import { platform } from "../../platform";
import { cleanup, render, step } from "../testing/render";
import { PageStartedUp, SplashScreen } from "./SplashScreen";

afterEach(async () => {
  await cleanup();
  vi.restoreAllMocks();
});

function answerVersion() {
  let answer!: (version: string) => void;
  let fail!: (error: unknown) => void;
  const version = new Promise<string>((resolve, reject) => {
    answer = resolve;
    fail = reject;
  });
  platform.bind("appInfo", {
    getName: () => Promise.resolve("MARVEK"),
    getVersion: () => version,
    getOs: () => new Promise(() => undefined),
  });
  return { answer, fail };
}

describe("SplashScreen", () => {
  it("shows the version line only once the host has answered", async () => {
    const host = answerVersion();
    const { container } = await render(<SplashScreen />);
    expect(container.textContent).not.toContain("Version");
    await step(() => host.answer("1.3.1"));
    expect(container.querySelector("p")!.textContent).toBe("Version 1.3.1");
  });

  it("asks for the version only once the page's start-up has made its calls", async () => {
    const host = answerVersion();
    const getVersion = vi.spyOn(platform.appInfo, "getVersion");
    let startUpDone!: () => void;
    const startedUp = new Promise<void>((resolve) => (startUpDone = resolve));
    const { container } = await render(
      <PageStartedUp value={startedUp}>
        <SplashScreen />
      </PageStartedUp>,
    );
    expect(container.querySelector("svg")).not.toBeNull();
    expect(getVersion).not.toHaveBeenCalled();
    await step(() => startUpDone());
    expect(getVersion).toHaveBeenCalledOnce();
    await step(() => host.answer("1.3.1"));
    expect(container.querySelector("p")!.textContent).toBe("Version 1.3.1");
  });

  it.each([
    { name: "never answers", settle: () => undefined },
    { name: "fails", settle: (host: ReturnType<typeof answerVersion>) => host.fail("no host") },
  ])("plays the drawing without a version line when the host $name", async ({ settle }) => {
    const host = answerVersion();
    const { container } = await render(<SplashScreen />);
    await step(() => settle(host));
    expect(container.textContent).not.toContain("Version");
    const drawing = container.querySelector("svg")!;
    expect(drawing.getAttribute("viewBox")).toBe("0 0 2048 2048");
    expect(drawing.querySelector("title")!.textContent).toBe("Marvek AI");
    // The upper set twice (left and right half) and the lower set once.
    expect(drawing.querySelectorAll("mask#mask-top-left, mask#mask-top-right").length).toBe(2);
    expect(drawing.querySelectorAll("g[mask] circle").length).toBe(8);
    expect(drawing.querySelectorAll("circle").length).toBe(12);
  });
});

describe("AnimatedArc", () => {
  it("starts hidden at a quarter turn and is drawn in place from the next frame", async () => {
    answerVersion();
    // Frames run only when the test says so.
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, "requestAnimationFrame").mockImplementation((callback) =>
      frames.push(callback),
    );
    const { container } = await render(<SplashScreen />);
    const lower = [...container.querySelectorAll<SVGCircleElement>("svg > g > g > circle")];
    expect(lower.map((circle) => circle.getAttribute("stroke"))).toEqual([
      "#eef2f1",
      "#a9dad7",
      "#74bbb8",
      "#00928f",
    ]);
    const first = lower[0];
    const length = Math.PI * 371;
    expect(Number(first.style.strokeDashoffset)).toBeCloseTo(length, 6);
    expect(first.style.transform).toContain("rotate(45deg)");
    expect(lower[3].style.transition).toContain("360ms");

    await step(() => frames.splice(0).forEach((frame) => frame(performance.now())));
    expect(Number(first.style.strokeDashoffset)).toBe(0);
    expect(first.style.transform).toContain("rotate(180deg)");
    expect(first.style.transition).toContain("cubic-bezier(0.83, 0, 0.17, 1)");
  });
});
