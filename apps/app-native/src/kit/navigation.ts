// The navigation state that the shell's routes keep with each history entry. Screens of other areas
// (the cards opening a document) set it too, so it lives beside the kit rather than in the shell.
import type { Location } from "react-router-dom";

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
