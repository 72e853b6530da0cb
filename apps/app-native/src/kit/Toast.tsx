import type { Theme } from "@radix-ui/themes";
import { Toast as ToastPrimitive } from "radix-ui";
import type { ComponentProps, ComponentType } from "react";
import { cx } from "./classNames";
import styles from "./Toast.module.css";

/** An accent colour of the component kit ("red", "teal", …). */
export type AccentColor = NonNullable<ComponentProps<typeof Theme>["accentColor"]>;

/**
 * The part with its own class added to the caller's. React passes `ref` on as a property, so the
 * element reference reaches the part.
 */
function withClassName<P extends { className?: string }>(
  Part: ComponentType<P>,
  className: string,
  displayName: string,
): ComponentType<P> {
  function Styled(props: P) {
    return <Part {...props} className={cx(className, props.className)} />;
  }
  Styled.displayName = displayName;
  return Styled;
}

type ToastRootProps = Omit<ComponentProps<typeof ToastPrimitive.Root>, "color"> & {
  /** Gives the toast this accent colour and a left border in it. */
  color?: AccentColor;
};

const StyledRoot = withClassName<ComponentProps<typeof ToastPrimitive.Root>>(
  ToastPrimitive.Root,
  styles.root,
  "Toast.Root",
);

function Root({ color, ...props }: ToastRootProps) {
  return <StyledRoot {...props} data-accent-color={color} />;
}
Root.displayName = "Toast.Root";

/** Styled toasts over the toast primitive. */
export const Toast = {
  Provider: ToastPrimitive.Provider,
  Root,
  Viewport: withClassName<ComponentProps<typeof ToastPrimitive.Viewport>>(
    ToastPrimitive.Viewport,
    styles.viewport,
    "Toast.Viewport",
  ),
  Title: withClassName<ComponentProps<typeof ToastPrimitive.Title>>(
    ToastPrimitive.Title,
    styles.title,
    "Toast.Title",
  ),
  Description: withClassName<ComponentProps<typeof ToastPrimitive.Description>>(
    ToastPrimitive.Description,
    styles.description,
    "Toast.Description",
  ),
  Action: withClassName<ComponentProps<typeof ToastPrimitive.Action>>(
    ToastPrimitive.Action,
    styles.action,
    "Toast.Action",
  ),
  Close: ToastPrimitive.Close,
};
