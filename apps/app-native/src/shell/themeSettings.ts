// The look of the page: the component kit's theme root and the user's light or dark choice.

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
