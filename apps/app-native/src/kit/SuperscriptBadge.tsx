import { Badge, type BadgeProps } from "@radix-ui/themes";
import type { Ref } from "react";
import { cx } from "./classNames";
import styles from "./SuperscriptBadge.module.css";

export type SuperscriptBadgeProps = BadgeProps & { ref?: Ref<HTMLSpanElement> };

/** The kit's badge set as a superscript beside a word. */
export function SuperscriptBadge({ className, ...props }: SuperscriptBadgeProps) {
  return <Badge {...props} className={cx(styles.badge, className)} />;
}
