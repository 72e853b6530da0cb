import { DotsVerticalIcon } from "@radix-ui/react-icons";
import { DropdownMenu, IconButton } from "@radix-ui/themes";
import { sendUserMessage } from "../assistant";

export interface ChatMenuItem {
  label: string;
  message: string;
}

export const chatMenuItems: readonly ChatMenuItem[] = [
  { label: "Custom templates", message: "Create a custom template" },
  // An emoji presentation selector follows "plan" as well as the lightning sign.
  { label: "Upgrade plan\uFE0F \u26A1\uFE0F", message: "I want to upgrade my plan" },
  { label: "Give feedback", message: "I want to give some feedback" },
  { label: "Get help", message: "I need help" },
];

/** The chat's menu: each choice is sent to the assistant as a request. */
export function ChatMenu() {
  return (
    <DropdownMenu.Root>
      <DropdownMenu.Trigger>
        <IconButton variant="ghost" color="gray" radius="full" aria-label="Menu">
          <DotsVerticalIcon />
        </IconButton>
      </DropdownMenu.Trigger>
      <DropdownMenu.Content align="end">
        {chatMenuItems.map(({ label, message }) => (
          <DropdownMenu.Item key={label} onSelect={() => sendUserMessage(message)}>
            {label}
          </DropdownMenu.Item>
        ))}
      </DropdownMenu.Content>
    </DropdownMenu.Root>
  );
}
