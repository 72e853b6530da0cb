import { Progress as KitProgress, type ProgressProps as KitProgressProps } from "@radix-ui/themes";
import type { Ref } from "react";
import { cx } from "./classNames";
import styles from "./Progress.module.css";

export type ProgressProps = KitProgressProps & {
  /** Eases the bar's moves and colour changes; without it the kit's own motion applies. */
  animated?: boolean;
  ref?: Ref<HTMLDivElement>;
};

export function Progress({ animated = false, className, ...props }: ProgressProps) {
  return <KitProgress {...props} className={cx(animated && styles.animated, className)} />;
}
