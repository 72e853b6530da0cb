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
  it("moves from hidden at a quarter turn to drawn in place, over its duration after its delay", async () => {
    answerVersion();
    const { container } = await render(<SplashScreen />);
    const lower = [...container.querySelectorAll<SVGCircleElement>("svg > g > g > circle")];
    expect(lower.map((circle) => circle.getAttribute("stroke"))).toEqual([
      "#eef2f1",
      "#a9dad7",
      "#74bbb8",
      "#00928f",
    ]);
    const first = lower[0];
    const motion = (circle: SVGCircleElement, name: string) => circle.style.getPropertyValue(name);
    expect(parseFloat(motion(first, "--arc-from-offset"))).toBeCloseTo(Math.PI * 371, 6);
    expect(motion(first, "--arc-from-transform")).toContain("rotate(45deg)");
    expect(motion(first, "--arc-to-transform")).toContain("rotate(180deg)");
    expect(first.style.animationDuration).toBe("2000ms");
    expect(lower.map((circle) => circle.style.animationDelay)).toEqual([
      "0ms",
      "120ms",
      "240ms",
      "360ms",
    ]);
    // Counter-clockwise: the upper arcs are mirrored and start 600 ms later.
    const upper = container.querySelector<SVGCircleElement>("g[mask] circle")!;
    expect(motion(upper, "--arc-to-transform")).toContain("scale(-1, 1) rotate(50deg)");
    expect(upper.style.animationDelay).toBe("600ms");
  });
});
