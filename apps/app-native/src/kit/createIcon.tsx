import type { ComponentProps, ReactNode } from "react";

export type IconProps = ComponentProps<"svg"> & {
  /** The fill of the shape; the surrounding text colour unless given. */
  color?: string;
};

/** An icon component drawing `shape` (in a 256-unit square) at 15 by 15 pixels. */
export function createIcon(shape: ReactNode, displayName: string) {
  function Icon({ color = "currentColor", ...props }: IconProps) {
    return (
      <svg
        width="15"
        height="15"
        viewBox="0 0 256 256"
        fill="none"
        xmlns="http://www.w3.org/2000/svg"
        aria-hidden="true"
        {...props}
      >
        <g fill={color}>{shape}</g>
      </svg>
    );
  }
  Icon.displayName = displayName;
  return Icon;
}
