import { Theme } from "@radix-ui/themes";
import { createRef } from "react";
import { afterEach, describe, expect, it } from "vitest";
import {
  createIcon,
  Logo,
  MicrophoneIcon,
  Progress,
  ProgressButton,
  SheetContent,
  Sheet,
  Spinner,
  Toast,
} from ".";
import { cleanup, render } from "./testing/render";
import progressStyles from "./Progress.module.css";
import toastStyles from "./Toast.module.css";

afterEach(cleanup);

describe("Spinner", () => {
  it.each([
    { name: "default step", props: {}, expected: [32, 32] },
    { name: "step 1", props: { size: "1" }, expected: [16, 16] },
    { name: "step 2", props: { size: "2" }, expected: [24, 24] },
    { name: "step 4", props: { size: "4" }, expected: [40, 40] },
    { name: "step 5", props: { size: "5" }, expected: [48, 48] },
    { name: "step 6", props: { size: "6" }, expected: [64, 64] },
    { name: "width alone keeps the step", props: { size: "2", width: 100 }, expected: [24, 24] },
    { name: "height alone keeps the step", props: { height: 100 }, expected: [32, 32] },
    {
      name: "width and height win",
      props: { size: "6", width: 10, height: 12 },
      expected: [10, 12],
    },
  ] as const)("$name", async ({ props, expected }) => {
    const { container } = await render(<Spinner {...props} />);
    const svg = container.querySelector("svg")!;
    expect([svg.getAttribute("width"), svg.getAttribute("height")]).toEqual(expected.map(String));
  });

  it("draws one rounded circle in the text colour", async () => {
    const { container } = await render(<Spinner />);
    expect(container.querySelector("svg")!.getAttribute("viewBox")).toBe("0 0 50 50");
    const circle = container.querySelector("circle")!;
    expect(
      ["cx", "cy", "r", "fill", "stroke", "stroke-width", "stroke-linecap"].map((name) =>
        circle.getAttribute(name),
      ),
    ).toEqual(["25", "25", "20", "none", "currentColor", "3", "round"]);
  });
});

describe("Logo", () => {
  it("is a titled 1024-unit drawing of the mark and the word mark", async () => {
    const { container } = await render(<Logo />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("viewBox")).toBe("0 0 1024 1024");
    expect(svg.getAttribute("width")).toBe("128");
    expect(svg.getAttribute("role")).toBe("img");
    expect(svg.querySelector("#logo-marvek-title")!.textContent).toBe("Marvek AI");
    expect(svg.querySelector("#logo-marvek-desc")!.textContent).toBe("Marvek AI company logo");
    const fills = [...svg.querySelectorAll(":scope > g")].map((group) =>
      [...group.querySelectorAll("path")].map(
        (path) => path.getAttribute("fill") ?? group.getAttribute("fill"),
      ),
    );
    expect(fills[0]).toEqual(["#A8D9D5", "#00928F", "#00928F"]);
    expect(fills[1].length).toBe(6);
    expect(new Set(fills[1])).toEqual(new Set(["#00928F"]));
  });

  it("condensed: the mark alone, the view 102 units higher, other props on the root", async () => {
    const { container } = await render(
      <Logo condensed size={48} primaryColor="#111111" secondaryColor="#222222" data-testid="x" />,
    );
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("viewBox")).toBe("0 -102 1024 1024");
    expect(svg.getAttribute("height")).toBe("48");
    expect(svg.dataset.testid).toBe("x");
    expect([...svg.querySelectorAll("path")].map((path) => path.getAttribute("fill"))).toEqual([
      "#222222",
      "#111111",
      "#111111",
    ]);
  });
});

describe("createIcon", () => {
  it("names the component and fills its shape with the text colour unless told", async () => {
    const Dot = createIcon(<circle cx="128" cy="128" r="64" />, "DotIcon");
    expect(Dot.displayName).toBe("DotIcon");
    const { container } = await render(
      <>
        <Dot />
        <Dot color="red" aria-label="dot" />
        <MicrophoneIcon />
      </>,
    );
    const [plain, red, microphone] = [...container.querySelectorAll("svg")];
    expect([plain.getAttribute("width"), plain.getAttribute("viewBox")]).toEqual([
      "15",
      "0 0 256 256",
    ]);
    expect(plain.getAttribute("fill")).toBe("none");
    expect(plain.querySelector("g")!.getAttribute("fill")).toBe("currentColor");
    expect(red.querySelector("g")!.getAttribute("fill")).toBe("red");
    expect(red.getAttribute("aria-label")).toBe("dot");
    expect(microphone.querySelector("g > *")).not.toBeNull();
  });
});

describe("Toast", () => {
  it("gives each part its class beside the caller's and forwards the element", async () => {
    const viewport = createRef<HTMLOListElement>();
    const { container } = await render(
      <Toast.Provider>
        <Toast.Root open color="red" className="mine">
          <Toast.Title>Saved</Toast.Title>
          <Toast.Description>All done</Toast.Description>
          <Toast.Action altText="Undo" className="act">
            Undo
          </Toast.Action>
          <Toast.Close>×</Toast.Close>
        </Toast.Root>
        <Toast.Root open>
          <Toast.Description>No title</Toast.Description>
        </Toast.Root>
        <Toast.Viewport ref={viewport} />
      </Toast.Provider>,
    );
    expect(viewport.current).toBeInstanceOf(HTMLOListElement);
    expect(viewport.current!.classList).toContain(toastStyles.viewport);
    const [titled, untitled] = [...container.querySelectorAll("li")];
    expect([...titled.classList]).toEqual([toastStyles.root, "mine"]);
    expect(titled.dataset.accentColor).toBe("red");
    expect(untitled.hasAttribute("data-accent-color")).toBe(false);
    expect(titled.querySelector(`.${toastStyles.title}`)!.textContent).toBe("Saved");
    expect(titled.querySelector(`.${toastStyles.description}`)!.textContent).toBe("All done");
    expect([...titled.querySelector("button.act")!.classList]).toContain(toastStyles.action);
  });
});

describe("Progress and ProgressButton", () => {
  it("animates only when asked", async () => {
    const { container } = await render(
      <Theme>
        <Progress value={10} className="a" />
        <Progress value={10} animated className="b" />
      </Theme>,
    );
    expect(container.querySelector(".a")!.classList).not.toContain(progressStyles.animated);
    expect(container.querySelector(".b")!.classList).toContain(progressStyles.animated);
  });

  it("fills to its value under the label", async () => {
    const { container } = await render(
      <Theme>
        <ProgressButton value={30} max={60} animated disabled>
          Generate
        </ProgressButton>
      </Theme>,
    );
    const button = container.querySelector("button")!;
    expect(button.disabled).toBe(true);
    const bar = button.querySelector("[role=progressbar]")!;
    expect(bar.getAttribute("aria-valuenow")).toBe("30");
    expect(bar.getAttribute("aria-valuemax")).toBe("60");
    expect(bar.classList).toContain(progressStyles.animated);
    expect(button.lastElementChild!.textContent).toBe("Generate");
  });
});

describe("Sheet", () => {
  it("opens its content against the named edge, with the caller's class", async () => {
    await render(
      <Theme>
        <Sheet.Root open>
          <SheetContent position="left" className="mine" aria-describedby={undefined}>
            <Sheet.Title>Settings</Sheet.Title>
          </SheetContent>
        </Sheet.Root>
        <Sheet.Root open>
          <Sheet.Content aria-describedby={undefined}>
            <Sheet.Title>Other</Sheet.Title>
          </Sheet.Content>
        </Sheet.Root>
      </Theme>,
    );
    const [left, other] = [...document.querySelectorAll<HTMLElement>("[role=dialog]")];
    expect(left.dataset.position).toBe("left");
    expect(left.classList).toContain("mine");
    expect(left.classList.length).toBe(2);
    expect(other.dataset.position).toBe("bottom");
  });
});
