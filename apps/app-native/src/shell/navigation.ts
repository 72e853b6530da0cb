// The shell's routes and the navigation state kept with each history entry.
import type { Location } from "react-router-dom";
import type { NavigationState } from "../kit";

export { SideRoute, dialogParam, tabParam, useQueryUpdate } from "../kit";
export type { NavigationState } from "../kit";

/** A document page: its path begins with "/consultations" or "/dictations", in any case. */
export const documentRoutePattern = /^\/(consultations|dictations)/i;

export function navigationStateOf(location: Location): NavigationState {
  const state: unknown = location.state;
  return state !== null && typeof state === "object" ? state : {};
}
