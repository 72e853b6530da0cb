import { invoke, listen } from "../transport";
import {
  WindowGeometry,
  type GeometryWindow,
  type Monitor,
  type Position,
  type PositionInMonitor,
  type Size,
} from "../windowGeometry";

export interface AppWindowService {
  /** Widens the side panel into the two-panel window; nothing when already expanded. */
  expand(): Promise<void>;
  /** Narrows the window back to the side panel; nothing when already collapsed. */
  collapse(): Promise<void>;
  /** The side panel's width: the collapsed width, at most 390. */
  readonly sidePanelWidth: number;
  /** The side of the monitor the side panel keeps while the window is expanded. */
  readonly positionInMonitor: PositionInMonitor;
  readonly collapsedWidth: number;
  readonly expandedWidth: number;
  readonly isCollapsed: boolean;
  minimise(): Promise<void>;
  /**
   * Closes this page's window at once; closing "main" ends the application.
   * The host holds a close asked for by the window manager until the page
   * decides (see onCloseRequested), so this goes straight to destruction.
   */
  close(): Promise<void>;
  /** Calls back when the window manager asks to close this window; returns the unsubscribe. */
  onCloseRequested(callback: () => void): () => void;
}

/** The window this page runs in, through the host's window plugin. */
export const currentWindow: GeometryWindow = {
  scaleFactor: () => invoke<number>("plugin:window|scale_factor"),
  innerPosition: () => invoke<Position>("plugin:window|inner_position"),
  innerSize: () => invoke<Size>("plugin:window|inner_size"),
  outerPosition: () => invoke<Position>("plugin:window|outer_position"),
  currentMonitor: () => invoke<Monitor | null>("plugin:window|current_monitor"),
  screenSize: () => ({ width: window.screen.width, height: window.screen.height }),
  setSize: (size) => invoke<void>("plugin:window|set_size", size),
  setPosition: (position) => invoke<void>("plugin:window|set_position", position),
  setMinSize: (size) => invoke<void>("plugin:window|set_min_size", size),
};

export function createAppWindow(
  window: GeometryWindow,
  reportError: (error: unknown) => void,
): AppWindowService {
  const geometry = new WindowGeometry(window, reportError);
  return {
    expand: () => geometry.expand(),
    collapse: () => geometry.collapse(),
    get sidePanelWidth() {
      return geometry.sidePanelWidth;
    },
    get positionInMonitor() {
      return geometry.positionInMonitor;
    },
    get collapsedWidth() {
      return geometry.collapsedWidth;
    },
    get expandedWidth() {
      return geometry.expandedWidth;
    },
    get isCollapsed() {
      return geometry.isCollapsed;
    },
    minimise: () => invoke<void>("plugin:window|minimize"),
    close: () => invoke<void>("plugin:window|destroy"),
    onCloseRequested: (callback) => listen("nimbo://close-requested", () => callback()),
  };
}
