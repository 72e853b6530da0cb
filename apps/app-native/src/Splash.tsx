// The splash window's chunk: the splash page alone, in the user's theme, on the kit's tokens.
import "@radix-ui/themes/tokens/base.css";
import "@radix-ui/themes/tokens/colors/gray.css";
import { ThemeProvider } from "next-themes";
import { type ReactNode, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import {
  PageStartedUp,
  SplashScreen,
  SplashVersion,
  versionRowAttribute,
} from "./kit/splash/SplashScreen";
import { themeProviderSettings, themeSettings } from "./shell/themeSettings";

/** The splash page in its theme root, as the build draws it into the splash window's document. */
export function SplashPage() {
  return (
    // The kit's type scale is declared for its theme root's class, at the theme's scaling.
    <div className="radix-themes" data-scaling={themeSettings.scaling}>
      <SplashScreen />
    </div>
  );
}

/**
 * Draws at once; the page's version request waits for `startedUp`. Where the document already
 * holds the drawn page (the splash window's own document, drawn by the build), the drawing is
 * playing before any script has run and only the version line is rendered, into its row.
 */
export function renderPage(container: HTMLElement, startedUp: Promise<unknown>): void {
  const versionRow = container.querySelector<HTMLElement>(`[${versionRowAttribute}]`);
  const page = (content: ReactNode) => (
    <StrictMode>
      <ThemeProvider {...themeProviderSettings}>
        <PageStartedUp value={startedUp}>{content}</PageStartedUp>
      </ThemeProvider>
    </StrictMode>
  );
  if (versionRow) createRoot(versionRow).render(page(<SplashVersion />));
  else createRoot(container).render(page(<SplashPage />));
}
