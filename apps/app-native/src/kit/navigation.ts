// The navigation state that the shell's routes keep with each history entry. Screens of other areas
// (the cards opening a document) set it too, so it lives beside the kit rather than in the shell.
import { useCallback } from "react";
import { useLocation, useNavigate, type Location } from "react-router-dom";

/** The routes that can occupy the side panel. */
export const SideRoute = {
  CHAT: "/chat",
} as const;
export type SideRoute = (typeof SideRoute)[keyof typeof SideRoute];

/** What the router keeps with a history entry. */
export interface NavigationState {
  /** The route shown in the side panel while a page fills the main panel; absent means "/chat". */
  side?: SideRoute;
  /** Where to come back to after sign-in; a plain path for a document page. */
  from?: Location | string;
}

/** The page's query parameter that names the open dialog, and the one naming its tab. */
export const dialogParam = "dialog";
export const tabParam = "tab";

/**
 * Changes the page's query in a new history entry (or in place with `replace`), keeping the path,
 * the other parameters and the navigation state (so opening or closing a dialog keeps `side` and
 * `from`).
 */
export function useQueryUpdate(): (
  change: (params: URLSearchParams) => void,
  options?: { replace?: boolean },
) => void {
  const location = useLocation();
  const navigate = useNavigate();
  return useCallback(
    (change, options) => {
      const params = new URLSearchParams(location.search);
      change(params);
      const search = params.toString();
      const state: unknown = location.state;
      void navigate(
        { pathname: location.pathname, search: search ? `?${search}` : "", hash: location.hash },
        { state, replace: options?.replace },
      );
    },
    [location, navigate],
  );
}
