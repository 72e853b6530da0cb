import type { ComponentProps } from "react";
import { cx } from "./classNames";
import styles from "./Spinner.module.css";

export type SpinnerSize = "1" | "2" | "3" | "4" | "5" | "6";

/** Width and height in pixels of each size step. */
export const spinnerSizes: Record<SpinnerSize, number> = {
  "1": 16,
  "2": 24,
  "3": 32,
  "4": 40,
  "5": 48,
  "6": 64,
};

export type SpinnerProps = Omit<ComponentProps<"svg">, "width" | "height"> & {
  size?: SpinnerSize;
  width?: number | string;
  height?: number | string;
};

/** The drawing's size: an explicit width and height only when both are given, else the step's. */
export function spinnerDimensions(
  size: SpinnerSize,
  width?: number | string,
  height?: number | string,
): { width: number | string; height: number | string } {
  if (width !== undefined && height !== undefined) return { width, height };
  const side = spinnerSizes[size];
  return { width: side, height: side };
}

export function Spinner({ size = "3", width, height, className, ...props }: SpinnerProps) {
  const dimensions = spinnerDimensions(size, width, height);
  return (
    <svg
      viewBox="0 0 50 50"
      aria-hidden="true"
      {...props}
      {...dimensions}
      className={cx(styles.spinner, className)}
    >
      <circle
        className={styles.path}
        cx="25"
        cy="25"
        r="20"
        fill="none"
        stroke="currentColor"
        strokeWidth="3"
        strokeMiterlimit="10"
        strokeLinecap="round"
      />
    </svg>
  );
}
