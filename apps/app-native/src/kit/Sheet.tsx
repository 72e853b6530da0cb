import { Dialog, Theme } from "@radix-ui/themes";
import { Dialog as DialogPrimitive } from "radix-ui";
import type { ComponentProps } from "react";
import { cx } from "./classNames";
import styles from "./Sheet.module.css";

export type SheetPosition = "left" | "right" | "top" | "bottom";

export type SheetContentProps = ComponentProps<typeof DialogPrimitive.Content> & {
  /** The window edge the sheet slides in from and stays against. */
  position?: SheetPosition;
  /** The kit dialog's size steps: inner space and corner radius. */
  size?: "1" | "2" | "3" | "4";
};

/** A modal panel fixed to one edge of the window, sliding in from outside it. */
export function SheetContent({
  position = "bottom",
  size = "3",
  className,
  ...props
}: SheetContentProps) {
  return (
    <DialogPrimitive.Portal>
      {/* The portal leaves the theme root, so the theme is carried along. */}
      <Theme asChild>
        <DialogPrimitive.Overlay className={styles.overlay}>
          <DialogPrimitive.Content
            {...props}
            data-position={position}
            data-size={size}
            className={cx(styles.content, className)}
          />
        </DialogPrimitive.Overlay>
      </Theme>
    </DialogPrimitive.Portal>
  );
}

/** The kit's dialog with its content replaced by `SheetContent`. */
export const Sheet = {
  Root: Dialog.Root,
  Trigger: Dialog.Trigger,
  Title: Dialog.Title,
  Description: Dialog.Description,
  Close: Dialog.Close,
  Content: SheetContent,
};
