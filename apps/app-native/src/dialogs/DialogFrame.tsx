// The frame the account, settings, developer, profile and templates dialogs share: a sheet from
// the left on a wide window and from the bottom otherwise, the title, the tabs, the selected
// tab's content in a scroll area, a separator and the buttons.
import { CheckIcon } from "@radix-ui/react-icons";
import { Button, Flex, ScrollArea, Separator, Tabs } from "@radix-ui/themes";
import type { ReactNode } from "react";
import { Sheet, useBreakpoint } from "../kit";
import type { DialogProps } from "./DialogProps";
import styles from "./DialogFrame.module.css";

export interface DialogTab<T extends string> {
  value: T;
  label: string;
}

export interface DialogFrameProps<T extends string> extends DialogProps {
  /** The dialog's key, for the page's own reference. */
  name: string;
  title: string;
  tabs: readonly DialogTab<T>[];
  tab: T;
  onTabChange: (value: string) => void;
  /** The selected tab's content. */
  children: ReactNode;
  /** The buttons at the right under the separator. */
  actions: ReactNode;
}

export function DialogFrame<T extends string>({
  name,
  open,
  onOpenChange,
  title,
  tabs,
  tab,
  onTabChange,
  children,
  actions,
}: DialogFrameProps<T>) {
  const wide = useBreakpoint("sm");
  return (
    <Sheet.Root open={open} onOpenChange={onOpenChange}>
      <Sheet.Content
        position={wide ? "left" : "bottom"}
        size="2"
        className={styles.content}
        aria-describedby={undefined}
        data-dialog={name}
      >
        {/* Tabs change on a press or a key, not on focus: the sheet focuses its first tab when
            it opens, which must not undo a tab chosen by a link (a hidden tab included). */}
        <Tabs.Root
          value={tab}
          onValueChange={onTabChange}
          activationMode="manual"
          className={styles.column}
        >
          <Sheet.Title>{title}</Sheet.Title>
          <Tabs.List>
            {tabs.map(({ value, label }) => (
              <Tabs.Trigger key={value} value={value}>
                {label}
              </Tabs.Trigger>
            ))}
          </Tabs.List>
          {/* A new scroll area for each tab, so each tab starts at the top. */}
          <ScrollArea key={tab} type="auto" scrollbars="vertical" className={styles.scroll}>
            <Tabs.Content value={tab}>{children}</Tabs.Content>
          </ScrollArea>
          <Separator size="4" />
          <Flex justify="end" gap="2" pt="4">
            {actions}
          </Flex>
        </Tabs.Root>
      </Sheet.Content>
    </Sheet.Root>
  );
}

/** The closing button of a dialog whose choices take effect at once. */
export function DoneButton({ onOpenChange }: Pick<DialogProps, "onOpenChange">) {
  return (
    <Button onClick={() => onOpenChange(false)}>
      Done
      <CheckIcon />
    </Button>
  );
}
