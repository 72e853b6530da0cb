// The splash window's chunk: the splash page alone, in the user's theme, on the kit's tokens.
import "@radix-ui/themes/tokens/base.css";
import "@radix-ui/themes/tokens/colors/gray.css";
import { ThemeProvider } from "next-themes";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { PageStartedUp, SplashScreen } from "./kit/splash/SplashScreen";
import { themeProviderSettings, themeSettings } from "./shell/themeSettings";

/** Draws at once; the page's version request waits for `startedUp`. */
export function renderPage(container: HTMLElement, startedUp: Promise<unknown>): void {
  createRoot(container).render(
    <StrictMode>
      <ThemeProvider {...themeProviderSettings}>
        {/* The kit's type scale is declared for its theme root's class, at the theme's scaling. */}
        <div className="radix-themes" data-scaling={themeSettings.scaling}>
          <PageStartedUp value={startedUp}>
            <SplashScreen />
          </PageStartedUp>
        </div>
      </ThemeProvider>
    </StrictMode>,
  );
}
