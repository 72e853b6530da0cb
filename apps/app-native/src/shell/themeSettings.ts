// The look of the page: the component kit's theme root and the user's light or dark choice.
import type { ThemeProviderProps } from "next-themes";

export const themeSettings = {
  panelBackground: "solid",
  accentColor: "teal",
  appearance: "inherit",
  grayColor: "gray",
  scaling: "100%",
  radius: "large",
} as const;

/** Local-storage key of the user's theme. */
export const themeStorageKey = "theme";

export const themes = ["light", "dark"] as const;
export type ThemeName = (typeof themes)[number];

export const defaultTheme: ThemeName = "light";

/**
 * The theme provider's settings: the choice is a class on the root element, kept in local
 * storage. The page renders on the client only, where the provider applies the theme itself; its
 * inline script (meant for server rendering) never runs, so it is marked as data.
 */
export const themeProviderSettings = {
  attribute: "class",
  storageKey: themeStorageKey,
  defaultTheme,
  themes: [...themes] as string[],
  enableSystem: false,
  scriptProps: { type: "application/json" },
} satisfies Omit<ThemeProviderProps, "children">;
