import { ChatView } from "../chat";
import { useEffect, useRef, useState } from "react";
import { Outlet } from "react-router-dom";
import { cx, Toast } from "../kit";
import { platform } from "../platform";
import { SideRoute } from "./navigation";
import { TitleBar } from "./TitleBar";
import styles from "./SidePanelLayout.module.css";

type PanelMode = "one" | "two";

export interface SidePanelLayoutProps {
  sideRoute: SideRoute;
  pathname: string;
}

/**
 * The side panel alone, or beside a main panel that holds the page of the current route. The
 * window changes its width first and the panels follow: the displayed mode becomes the target
 * only once the window has been narrowed or widened.
 */
export function SidePanelLayout({ sideRoute, pathname }: SidePanelLayoutProps) {
  // "/" only redirects to the side route; widening the window for it would be undone at once.
  const target: PanelMode = pathname === sideRoute || pathname === "/" ? "one" : "two";
  const [mode, setMode] = useState<PanelMode>(target);
  // The docking side is decided while the window is narrowed or widened; it is read again
  // once each switch has finished, so that the layout follows it even when the mode stays.
  const [docking, setDocking] = useState(() => platform.appWindow.positionInMonitor);
  const containerRef = useRef<HTMLDivElement>(null);
  // The latest switch; one started for the target in force is not started again (a remount in
  // development runs the effect twice).
  const latestSwitch = useRef<{ target: PanelMode } | null>(null);

  useEffect(() => {
    if (latestSwitch.current?.target === target) return;
    const thisSwitch = { target };
    latestSwitch.current = thisSwitch;
    const appWindow = platform.appWindow;
    const switchMode = async () => {
      if (target === "one") {
        await appWindow.collapse();
      } else {
        await appWindow.expand();
        containerRef.current?.style.setProperty(
          "--side-panel-width",
          `${appWindow.sidePanelWidth}px`,
        );
      }
      // A switch that a newer one has overtaken does not set the mode.
      if (latestSwitch.current !== thisSwitch) return;
      setMode(target);
      setDocking(appWindow.positionInMonitor);
    };
    // A failed window operation leaves the previous mode and is logged.
    switchMode().catch((failure: unknown) => platform.logger.error(failure));
  }, [target]);

  const inverted = docking === "right";

  return (
    <div
      ref={containerRef}
      className={styles.container}
      data-mode={mode}
      data-docked={inverted ? "right" : "left"}
    >
      <TitleBar />
      <div className={cx(styles.panels, mode === "two" ? styles.two : styles.one)}>
        <div className={styles.sidePanel} data-panel="side">
          {sideRoute === SideRoute.CHAT && (
            <Toast.Provider>
              {/* The chat places the viewport in its own column. */}
              <ChatView />
            </Toast.Provider>
          )}
        </div>
        {/* "/" renders nothing but its redirect, which must run in either mode. */}
        {mode === "one" && pathname === "/" && <Outlet />}
        {mode === "two" && (
          <div className={styles.mainPanel} data-panel="main">
            <Toast.Provider>
              <Outlet />
              <Toast.Viewport className={cx(styles.mainToasts, inverted && styles.shifted)} />
            </Toast.Provider>
          </div>
        )}
      </div>
    </div>
  );
}
