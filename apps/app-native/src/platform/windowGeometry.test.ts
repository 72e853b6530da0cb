import { describe, expect, it } from "vitest";
import {
  WindowGeometry,
  chooseDockingSide,
  type GeometryWindow,
  type Position,
  type Size,
} from "./windowGeometry";

interface FakeWindowState {
  /** Logical pixels, like everything a test states; the fake reports physical ones. */
  x: number;
  y: number;
  width: number;
  height: number;
  scale: number;
  monitor: { x: number; y: number; width: number; height: number } | null;
  /** How much taller the client area comes out than the size asked for (frame quirks). */
  heightSkew: number;
}

/** A window on a monitor. Outer and inner position coincide: the window is frameless. */
class FakeWindow implements GeometryWindow {
  readonly state: FakeWindowState;
  readonly log: string[] = [];
  readonly minSizes: Size[] = [];
  /** While set, size changes wait for the test to let them through. */
  private held: (() => void)[] | undefined;

  constructor(state: Partial<FakeWindowState> = {}) {
    this.state = {
      x: 0,
      y: 40,
      width: 390,
      height: 730,
      scale: 1,
      monitor: { x: 0, y: 0, width: 1920, height: 1080 },
      heightSkew: 0,
      ...state,
    };
  }

  private physical<T extends object>(name: string, value: T): Promise<T> {
    this.log.push(name);
    const scaled = Object.fromEntries(
      Object.entries(value).map(([key, n]) => [key, (n as number) * this.state.scale]),
    );
    return Promise.resolve(scaled as T);
  }

  scaleFactor(): Promise<number> {
    this.log.push("scaleFactor");
    return Promise.resolve(this.state.scale);
  }
  innerPosition(): Promise<Position> {
    return this.physical("innerPosition", { x: this.state.x, y: this.state.y });
  }
  outerPosition(): Promise<Position> {
    return this.physical("outerPosition", { x: this.state.x, y: this.state.y });
  }
  innerSize(): Promise<Size> {
    return this.physical("innerSize", { width: this.state.width, height: this.state.height });
  }
  async currentMonitor() {
    this.log.push("currentMonitor");
    const monitor = this.state.monitor;
    if (!monitor) return null;
    return {
      position: await this.physical("", { x: monitor.x, y: monitor.y }),
      size: await this.physical("", { width: monitor.width, height: monitor.height }),
    };
  }
  screenSize(): Size {
    this.log.push("screenSize");
    return { width: 1280, height: 800 };
  }
  async setSize(size: Size): Promise<void> {
    this.log.push(`setSize ${size.width}x${size.height}`);
    if (this.held) await new Promise<void>((resolve) => this.held?.push(resolve));
    // Like a window manager, no size below the minimum in force.
    const minimum = this.minSizes.at(-1) ?? { width: 0, height: 0 };
    this.state.width = Math.max(size.width, minimum.width);
    this.state.height = Math.max(size.height, minimum.height) + this.state.heightSkew;
  }
  setPosition(position: Position): Promise<void> {
    this.log.push(`setPosition ${position.x},${position.y}`);
    this.state.x = position.x;
    this.state.y = position.y;
    return Promise.resolve();
  }
  setMinSize(size: Size): Promise<void> {
    this.log.push(`setMinSize ${size.width}x${size.height}`);
    this.minSizes.push(size);
    return Promise.resolve();
  }

  hold(): void {
    this.held = [];
  }
  release(): void {
    const waiting = this.held ?? [];
    this.held = undefined;
    waiting.forEach((resolve) => resolve());
  }
  writes(): string[] {
    return this.log.filter((entry) => entry.startsWith("set"));
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function geometryOn(state: Partial<FakeWindowState> = {}) {
  const window = new FakeWindow(state);
  const errors: unknown[] = [];
  const geometry = new WindowGeometry(window, (error) => errors.push(error));
  return { window, geometry, errors };
}

describe("chooseDockingSide", () => {
  const base = {
    isCollapsed: true,
    current: "left" as const,
    collapsedWidth: 390,
    expandedWidth: 1000,
    monitorWidth: 1920,
  };
  it.each([
    { leftGap: 960, rightGap: 570, side: "left", why: "right gap + 80 > 610" },
    { leftGap: 1430, rightGap: 100, side: "right", why: "far right, little room" },
    { leftGap: 1000, rightGap: 530, side: "right", why: "530 + 80 = 610 is not greater" },
    { leftGap: 959, rightGap: 0, side: "left", why: "left gap under half the monitor" },
  ])("$side when $why", ({ leftGap, rightGap, side }) => {
    expect(chooseDockingSide({ ...base, leftGap, rightGap })).toBe(side);
  });

  it("keeps the current side while expanded", () => {
    expect(
      chooseDockingSide({ ...base, isCollapsed: false, current: "right", leftGap: 0, rightGap: 0 }),
    ).toBe("right");
  });
});

describe("WindowGeometry", () => {
  it("starts collapsed on the left with the default widths", () => {
    const { geometry } = geometryOn();
    expect(geometry).toMatchObject({
      isCollapsed: true,
      positionInMonitor: "left",
      collapsedWidth: 390,
      expandedWidth: 1000,
      sidePanelWidth: 390,
    });
  });

  it("remembers a widened side panel but caps the side-panel width at 390", async () => {
    const { window, geometry } = geometryOn({ x: 100, width: 450 });
    await geometry.expand();
    await settle();
    expect(geometry.collapsedWidth).toBe(450);
    expect(geometry.sidePanelWidth).toBe(390);
    expect(window.state).toMatchObject({ x: 100, width: 1000, height: 730 });
    expect(window.minSizes).toEqual([{ width: 660, height: 420 }]);
  });

  it.each([
    {
      case: "docked right (left gap 1430, right gap 100): moves 610 left",
      scale: 1,
      x: 1430,
      side: "right",
      moves: ["setPosition 820,40"],
    },
    {
      case: "the same at scale 2: logical pixels throughout",
      scale: 2,
      x: 1430,
      side: "right",
      moves: ["setPosition 820,40"],
    },
    {
      case: "left gap 970, right gap 560: grows to the right without moving",
      scale: 1,
      x: 970,
      side: "left",
      moves: [],
    },
  ])("expand $case", async ({ scale, x, side, moves }) => {
    const { window, geometry } = geometryOn({ x, scale });
    await geometry.expand();
    await settle();
    expect(geometry.positionInMonitor).toBe(side);
    expect(geometry.isCollapsed).toBe(false);
    expect(window.writes()).toEqual([
      ...moves,
      "setSize 1000x730",
      "setMinSize 660x420",
      // The first resize measures the frame (none here) and sets the size again.
      "setSize 1000x730",
    ]);
  });

  it("expand on a 900-wide monitor fills its width", async () => {
    const { window, geometry } = geometryOn({ monitor: { x: 0, y: 0, width: 900, height: 700 } });
    await geometry.expand();
    await settle();
    expect(window.state.width).toBe(900);
    expect(window.minSizes).toEqual([{ width: 660, height: 420 }]);
  });

  it("without a monitor, measures against the screen and expands to the expanded width", async () => {
    const { window, geometry } = geometryOn({ x: 1000, monitor: null });
    await geometry.expand();
    await settle();
    // Screen 1280 wide: left gap 1000, right gap -110: "right".
    expect(window.log).toContain("screenSize");
    expect(geometry.positionInMonitor).toBe("right");
    expect(window.state).toMatchObject({ x: 390, width: 1000 });
  });

  it("collapse puts a right-docked window back where it was", async () => {
    const { window, geometry } = geometryOn({ x: 1430 });
    await geometry.expand();
    await geometry.collapse();
    await settle();
    expect(geometry.isCollapsed).toBe(true);
    expect(geometry.expandedWidth).toBe(1000);
    expect(window.state).toMatchObject({ x: 1430, width: 390, height: 730 });
    expect(window.minSizes.at(-1)).toEqual({ width: 270, height: 420 });
  });

  it("both widths follow the user's resizing", async () => {
    const { window, geometry } = geometryOn({ x: 0 });
    await geometry.expand();
    await settle();
    window.state.width = 1200; // the user widens the two-panel window
    await geometry.collapse();
    expect(geometry.expandedWidth).toBe(1200);
    window.state.width = 300; // and narrows the side panel
    await geometry.expand();
    await settle();
    expect(geometry.collapsedWidth).toBe(300);
    expect(window.state.width).toBe(1200);
    expect(window.minSizes.at(-1)).toEqual({ width: 570, height: 420 });
  });

  it("measures the frame once and keeps the height the user had", async () => {
    const { window, geometry } = geometryOn({ heightSkew: 8, height: 700 });
    await geometry.expand();
    await settle();
    expect(window.writes().filter((write) => write.startsWith("setSize"))).toEqual([
      "setSize 1000x700",
      "setSize 1000x692",
    ]);
    expect(window.state.height).toBe(700);
    window.log.length = 0;
    await geometry.collapse();
    expect(window.writes().filter((write) => write.startsWith("setSize"))).toEqual([
      "setSize 390x692",
    ]);
    expect(window.state.height).toBe(700);
  });

  it("does nothing at all when already in the asked state", async () => {
    const { window, geometry } = geometryOn();
    await geometry.collapse();
    expect(window.log).toEqual([]);
    await geometry.expand();
    await settle();
    window.log.length = 0;
    await geometry.expand();
    expect(window.log).toEqual([]);
  });

  it("settles expand before the window has its new size", async () => {
    const { window, geometry } = geometryOn();
    window.hold();
    await geometry.expand();
    expect(window.state.width).toBe(390);
    window.release();
    await settle();
    expect(window.state.width).toBe(1000);
  });

  // Quick route changes call expand and collapse back to back while the window is still moving.
  it("two quick expands move a right-docked window once", async () => {
    const { window, geometry } = geometryOn({ x: 1430 });
    window.hold();
    const first = geometry.expand();
    const second = geometry.expand();
    await first;
    window.release();
    await second;
    await settle();
    expect(window.writes().filter((write) => write.startsWith("setPosition"))).toEqual([
      "setPosition 820,40",
    ]);
    expect(window.state).toMatchObject({ x: 820, width: 1000 });
  });

  it("a collapse that arrives mid-expand runs once the window has widened", async () => {
    const { window, geometry } = geometryOn({ x: 1430 });
    window.hold();
    await geometry.expand();
    const collapsed = geometry.collapse();
    await settle();
    // Nothing read or written since the held resize was issued.
    expect(window.log.slice(window.log.indexOf("setSize 1000x730"))).toEqual([
      "setSize 1000x730",
      "setMinSize 660x420",
    ]);
    window.release();
    await collapsed;
    await settle();
    expect(geometry).toMatchObject({ isCollapsed: true, expandedWidth: 1000, collapsedWidth: 390 });
    expect(window.state).toMatchObject({ x: 1430, width: 390 });
  });

  it("reports failed moves and resizes that nobody waits for and goes on", async () => {
    const { window, geometry, errors } = geometryOn();
    window.setMinSize = () => Promise.reject(new Error("window gone"));
    await geometry.expand();
    await settle();
    expect(errors).toEqual([new Error("window gone")]);
    await geometry.collapse();
    expect(geometry.isCollapsed).toBe(true);
  });
});
