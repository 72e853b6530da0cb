// The splash window's chunk: the splash page alone, in the user's theme, on the kit's tokens. The
// page's start-up steps (telemetry, connectivity, session) run here too, but only once the
// drawing is on screen, so the window shows as soon as a bare page would.
import "@radix-ui/themes/tokens/base.css";
import "@radix-ui/themes/tokens/colors/gray.css";
import { ThemeProvider } from "next-themes";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { SplashScreen } from "./kit/splash/SplashScreen";
import { themeProviderSettings, themeSettings } from "./shell/themeSettings";

/** After the frame that follows the first render, or a second at the latest. */
function afterFirstPaint(run: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    run();
  };
  requestAnimationFrame(() => requestAnimationFrame(once));
  setTimeout(once, 1000);
}

export function renderPage(container: HTMLElement): void {
  createRoot(container).render(
    <StrictMode>
      <ThemeProvider {...themeProviderSettings}>
        {/* The kit's type scale is declared for its theme root's class, at the theme's scaling. */}
        <div className="radix-themes" data-scaling={themeSettings.scaling}>
          <SplashScreen />
        </div>
      </ThemeProvider>
    </StrictMode>,
  );
  afterFirstPaint(() => {
    void import("./shell/startApplication").then(({ startApplication }) => startApplication());
  });
}
