// The side panel widens into the two-panel window and narrows back, growing towards the free side
// of the monitor. Both widths follow what the user last gave the window by resizing.
//
// Everything here is in logical pixels: physical values from the window are divided by its
// current scale factor.

export const windowSize = {
  width: 390,
  height: 730,
  minSidePanelWidth: 270,
  minMainPanelWidth: 270,
  minHeight: 420,
} as const;

export const DEFAULT_COLLAPSED_WIDTH = 390;
export const MAX_SIDE_PANEL_WIDTH = 390;
export const MIN_EXPANSION_WIDTH = 390;
export const DEFAULT_EXPANDED_WIDTH = 1000;
export const DOCKING_TOLERANCE = 80;

export interface Position {
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}
export interface Monitor {
  position: Position;
  size: Size;
}

/** The window as the geometry needs it. Getters report physical pixels, setters take logical. */
export interface GeometryWindow {
  scaleFactor(): Promise<number>;
  innerPosition(): Promise<Position>;
  innerSize(): Promise<Size>;
  outerPosition(): Promise<Position>;
  /** The monitor the window is on, or null when the system reports none. */
  currentMonitor(): Promise<Monitor | null>;
  /** The web view's screen size (already logical), used when no monitor is reported. */
  screenSize(): Size;
  /** Each setter settles once the window manager has applied the change. */
  setSize(size: Size): Promise<void>;
  setPosition(position: Position): Promise<void>;
  setMinSize(size: Size): Promise<void>;
}

export type PositionInMonitor = "left" | "right";

/** Which way the collapsed window grows: "left" grows to the right, "right" keeps its right edge. */
export function chooseDockingSide(input: {
  isCollapsed: boolean;
  current: PositionInMonitor;
  collapsedWidth: number;
  expandedWidth: number;
  monitorWidth: number;
  leftGap: number;
  rightGap: number;
}): PositionInMonitor {
  if (!input.isCollapsed) return input.current;
  const growth = input.expandedWidth - input.collapsedWidth;
  return input.leftGap < input.monitorWidth / 2 || input.rightGap + DOCKING_TOLERANCE > growth
    ? "left"
    : "right";
}

const scaled = (position: Position, scale: number): Position => ({
  x: position.x / scale,
  y: position.y / scale,
});
const scaledSize = (size: Size, scale: number): Size => ({
  width: size.width / scale,
  height: size.height / scale,
});

export class WindowGeometry {
  positionInMonitor: PositionInMonitor = "left";
  collapsedWidth = DEFAULT_COLLAPSED_WIDTH;
  expandedWidth = DEFAULT_EXPANDED_WIDTH;
  isCollapsed = true;

  private rememberedHeight: number = windowSize.height;
  private decorationOffset: number | undefined;
  // expand and collapse run one at a time, each until the window has taken its new geometry:
  // a collapse that measured a window still widening would remember a wrong width and walk the
  // window across the monitor on quick route changes.
  private queue: Promise<void> = Promise.resolve();

  /**
   * @param window the window to act on
   * @param reportError where failures of moves and resizes nobody waits for go
   */
  constructor(
    private readonly window: GeometryWindow,
    private readonly reportError: (error: unknown) => void,
  ) {}

  get sidePanelWidth(): number {
    return Math.min(this.collapsedWidth, MAX_SIDE_PANEL_WIDTH);
  }

  /** Settles once the moves and resizes are issued, not when the window has its new size. */
  expand(): Promise<void> {
    return this.serialize(() => this.runExpand());
  }

  collapse(): Promise<void> {
    return this.serialize(() => this.runCollapse());
  }

  // `run` settles when its work is issued, with the promises of what is still under way; the
  // next operation starts only after those have settled too.
  private serialize(run: () => Promise<Promise<unknown>[]>): Promise<void> {
    const issued = this.queue.then(run);
    this.queue = issued.then(
      (pending) => Promise.allSettled(pending).then(() => undefined),
      () => undefined,
    );
    return issued.then(() => undefined);
  }

  private track(operation: Promise<unknown>): Promise<unknown> {
    return operation.catch(this.reportError);
  }

  private async runExpand(): Promise<Promise<unknown>[]> {
    if (!this.isCollapsed) return [];
    await this.rememberGeometry("expanding");
    this.isCollapsed = false;

    const scale = await this.window.scaleFactor();
    const [monitor, outer] = await Promise.all([
      this.window.currentMonitor(),
      this.window.outerPosition(),
    ]);
    const position = scaled(outer, scale);
    const pending: Promise<unknown>[] = [];
    if (this.positionInMonitor === "right") {
      const x = position.x - this.expandedWidth + this.collapsedWidth;
      pending.push(this.track(this.window.setPosition({ x, y: position.y })));
    }
    const width = monitor
      ? Math.min(
          Math.max(this.expandedWidth, this.collapsedWidth + MIN_EXPANSION_WIDTH),
          monitor.size.width / scale,
        )
      : this.expandedWidth;
    pending.push(this.track(this.resize({ width, height: this.rememberedHeight })));
    pending.push(
      this.track(
        this.window.setMinSize({
          width: this.sidePanelWidth + windowSize.minMainPanelWidth,
          height: windowSize.minHeight,
        }),
      ),
    );
    return pending;
  }

  private async runCollapse(): Promise<Promise<unknown>[]> {
    if (this.isCollapsed) return [];
    await this.rememberGeometry("collapsing");
    this.isCollapsed = true;

    const scale = await this.window.scaleFactor();
    const [outer, inner] = await Promise.all([
      this.window.outerPosition(),
      this.window.innerSize(),
    ]);
    const position = scaled(outer, scale);
    const innerWidth = inner.width / scale;
    // The expanded minimum goes first: a window manager clamps a resize to the minimum in force,
    // which would keep the side panel as wide as the two panels' minimum.
    const minimum = this.track(
      this.window.setMinSize({
        width: windowSize.minSidePanelWidth,
        height: windowSize.minHeight,
      }),
    );
    await this.resize({
      width: Math.min(this.collapsedWidth, innerWidth),
      height: this.rememberedHeight,
    });
    const pending: Promise<unknown>[] = [minimum];
    if (this.positionInMonitor === "right") {
      const x = position.x + this.expandedWidth - this.collapsedWidth;
      pending.push(this.track(this.window.setPosition({ x, y: position.y })));
    }
    return pending;
  }

  private async rememberGeometry(direction: "expanding" | "collapsing"): Promise<void> {
    const scale = await this.window.scaleFactor();
    const [innerPosition, innerSize, monitor] = await Promise.all([
      this.window.innerPosition(),
      this.window.innerSize(),
      this.window.currentMonitor(),
    ]);
    const inner = { ...scaled(innerPosition, scale), ...scaledSize(innerSize, scale) };
    const screen = monitor
      ? { x: monitor.position.x / scale, width: monitor.size.width / scale }
      : { x: 0, width: this.window.screenSize().width };

    const leftGap = inner.x - screen.x;
    const rightGap = screen.x + screen.width - (inner.x + inner.width);
    this.positionInMonitor = chooseDockingSide({
      isCollapsed: this.isCollapsed,
      current: this.positionInMonitor,
      collapsedWidth: this.collapsedWidth,
      expandedWidth: this.expandedWidth,
      monitorWidth: screen.width,
      leftGap,
      rightGap,
    });

    if (direction === "collapsing" && !this.isCollapsed) this.expandedWidth = inner.width;
    if (direction === "expanding" && this.isCollapsed) this.collapsedWidth = inner.width;

    this.rememberedHeight = this.decorationOffset
      ? inner.height - this.decorationOffset
      : inner.height;
  }

  private async resize(size: Size): Promise<void> {
    await this.window.setSize(size);
    if (this.decorationOffset !== undefined) return;
    // The first resize tells how much of the height the frame takes; measured once per page.
    const scale = await this.window.scaleFactor();
    const inner = await this.window.innerSize();
    this.decorationOffset = inner.height / scale - this.rememberedHeight;
    await this.window.setSize({ width: size.width, height: size.height - this.decorationOffset });
  }
}
