import { Button, IconButton, Tooltip } from "@radix-ui/themes";
import { CopyIcon } from "@radix-ui/react-icons";
import { useState } from "react";
import { Toast, type AccentColor } from "../kit";
import { platform } from "../platform";

export const copyToastMs = 3000;

/** Puts one clipboard item holding both representations on the web clipboard. */
export async function copyToClipboard(html: string, plainText: string): Promise<void> {
  const item = new ClipboardItem({
    "text/html": new Blob([html], { type: "text/html" }),
    "text/plain": new Blob([plainText], { type: "text/plain" }),
  });
  await navigator.clipboard.write([item]);
}

export interface CopyToClipboardButtonProps {
  /** What to copy, read at the click. */
  getContent: () => { html: string; plainText: string };
  /** Called on each click, before the copy. */
  onClick?: () => void;
  className?: string;
}

interface CopyOutcome {
  color: AccentColor;
  text: string;
}

/** A small icon button copying HTML and its plain text; a toast tells the outcome. */
export function CopyToClipboardButton({
  getContent,
  onClick,
  className,
}: CopyToClipboardButtonProps) {
  const [outcome, setOutcome] = useState<CopyOutcome | null>(null);
  // A new key per outcome: a second copy shows a fresh toast for its full time.
  const [toastKey, setToastKey] = useState(0);

  const show = (next: CopyOutcome) => {
    setToastKey((key) => key + 1);
    setOutcome(next);
  };

  const copy = async () => {
    onClick?.();
    try {
      const { html, plainText } = getContent();
      await copyToClipboard(html, plainText);
      show({ color: "jade", text: "Copied to clipboard" });
    } catch (failure) {
      platform.logger.error(new Error("Failed to copy to clipboard", { cause: failure }));
      show({ color: "tomato", text: "Error copying to clipboard" });
    }
  };

  return (
    <>
      <Tooltip content="Copy to clipboard">
        <IconButton
          size="1"
          variant="soft"
          color="gray"
          className={className}
          aria-label="Copy to clipboard"
          onClick={() => void copy()}
        >
          <CopyIcon />
        </IconButton>
      </Tooltip>
      {outcome && (
        <Toast.Root
          key={toastKey}
          color={outcome.color}
          duration={copyToastMs}
          onOpenChange={(open) => {
            if (!open) setOutcome(null);
          }}
        >
          <Toast.Description>{outcome.text}</Toast.Description>
          <Toast.Action altText="Dismiss" asChild>
            <Button size="1" variant="outline" color="gray">
              Dismiss
            </Button>
          </Toast.Action>
        </Toast.Root>
      )}
    </>
  );
}
