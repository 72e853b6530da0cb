import { useCallback, useSyncExternalStore } from "react";

/** Window-width breakpoints; the same widths as the component kit's responsive properties. */
export const breakpoints = {
  initial: "0px",
  xs: "520px",
  sm: "768px",
  md: "1024px",
  lg: "1280px",
  xl: "1640px",
} as const;

export type Breakpoint = keyof typeof breakpoints;

/**
 * True while the media query matches. It re-reads the query whenever the query changes and
 * follows its change events until the query changes again or the component goes.
 */
export function useMediaQuery(query: string): boolean {
  const subscribe = useCallback(
    (onChange: () => void) => {
      const list = window.matchMedia(query);
      list.addEventListener("change", onChange);
      return () => list.removeEventListener("change", onChange);
    },
    [query],
  );
  return useSyncExternalStore(
    subscribe,
    () => window.matchMedia(query).matches,
    // Nothing has been checked yet.
    () => false,
  );
}

/** True while the window is at least as wide as the named breakpoint. */
export function useBreakpoint(name: Breakpoint): boolean {
  return useMediaQuery(`(min-width: ${breakpoints[name]})`);
}
