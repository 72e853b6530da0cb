// The shell's routes and the navigation state kept with each history entry.
import { useCallback } from "react";
import { useLocation, useNavigate, type Location } from "react-router-dom";
import type { NavigationState } from "../kit";

export { SideRoute } from "../kit";
export type { NavigationState } from "../kit";

/** A document page: its path begins with "/consultations" or "/dictations", in any case. */
export const documentRoutePattern = /^\/(consultations|dictations)/i;

/** The page's query parameter that names the open dialog, and the one naming its tab. */
export const dialogParam = "dialog";
export const tabParam = "tab";

export function navigationStateOf(location: Location): NavigationState {
  const state: unknown = location.state;
  return state !== null && typeof state === "object" ? state : {};
}

/**
 * Changes the page's query in a new history entry, keeping the path, the other parameters and
 * the navigation state (so opening or closing a dialog keeps `side` and `from`).
 */
export function useQueryUpdate(): (change: (params: URLSearchParams) => void) => void {
  const location = useLocation();
  const navigate = useNavigate();
  return useCallback(
    (change) => {
      const params = new URLSearchParams(location.search);
      change(params);
      const search = params.toString();
      const state: unknown = location.state;
      void navigate(
        { pathname: location.pathname, search: search ? `?${search}` : "", hash: location.hash },
        { state },
      );
    },
    [location, navigate],
  );
}
