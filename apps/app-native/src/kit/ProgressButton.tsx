import { Button, type ButtonProps } from "@radix-ui/themes";
import type { Ref } from "react";
import { cx } from "./classNames";
import { Progress } from "./Progress";
import styles from "./ProgressButton.module.css";

export type ProgressButtonProps = ButtonProps & {
  value?: number;
  max?: number;
  animated?: boolean;
  ref?: Ref<HTMLButtonElement>;
};

/** A button that fills from the left as its work progresses; its children are the label. */
export function ProgressButton({
  value = 0,
  max = 100,
  animated = false,
  className,
  children,
  ...props
}: ProgressButtonProps) {
  return (
    <Button {...props} className={cx(styles.button, className)}>
      <Progress
        className={styles.progress}
        value={value}
        max={max}
        animated={animated}
        aria-hidden
      />
      <span className={styles.label}>{children}</span>
    </Button>
  );
}
