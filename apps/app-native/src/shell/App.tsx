import { Theme } from "@radix-ui/themes";
import { QueryClientProvider } from "@tanstack/react-query";
import { ThemeProvider } from "next-themes";
import { useEffect, type ReactNode } from "react";
import { ErrorBoundary } from "react-error-boundary";
import { Toast } from "../kit";
import { platform } from "../platform";
import { AppRoutes } from "./AppRoutes";
import { ErrorFallback } from "./ErrorFallback";
import { queryClient } from "./queryClient";
import { listenToCloseRequests } from "./quit";
import { themeProviderSettings, themeSettings } from "./themeSettings";
import styles from "./App.module.css";

/** The page-wide providers, from the outside in. */
export function AppProviders({ children }: { children: ReactNode }) {
  return (
    <QueryClientProvider client={queryClient}>
      <ThemeProvider {...themeProviderSettings}>
        <Theme {...themeSettings} className={styles.themeRoot}>
          <Toast.Provider>
            <ErrorBoundary
              FallbackComponent={ErrorFallback}
              onError={(error) => platform.logger.error(error)}
            >
              {children}
            </ErrorBoundary>
            {/* Toasts raised outside the panels (dialogs, login); each panel has its own. */}
            <Toast.Viewport />
          </Toast.Provider>
        </Theme>
      </ThemeProvider>
    </QueryClientProvider>
  );
}

/** The root component: the providers around the routes. */
export function App() {
  // Closes asked for by the window manager get the same confirmation as the title bar's Quit.
  useEffect(() => listenToCloseRequests(), []);

  return (
    <AppProviders>
      <AppRoutes />
    </AppProviders>
  );
}
