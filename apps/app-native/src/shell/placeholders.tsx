// Stand-ins for the screens that are still to be built. Each holds the place of its screen in the
// routes, the dialog layer or the title bar, says which screen it is, and goes when the screen
// itself arrives.
import { Button, Flex, Heading, Text } from "@radix-ui/themes";
import { useParams } from "react-router-dom";
import { Sheet, useBreakpoint } from "../kit";
import type { DialogProps } from "./DialogRouter";
import styles from "./placeholders.module.css";

function ScreenPlaceholder({ name, detail }: { name: string; detail?: string }) {
  return (
    <Flex data-screen={name} className={styles.screen} direction="column" gap="2" p="4">
      <Heading size="3">{name}</Heading>
      {detail && (
        <Text size="2" color="gray">
          {detail}
        </Text>
      )}
      <Text size="2" color="gray">
        This screen is not built yet.
      </Text>
    </Flex>
  );
}

export function ConsultationDocumentsPage() {
  const { consultationId, documentType } = useParams();
  return (
    <ScreenPlaceholder
      name="ConsultationDocumentsPage"
      detail={`${consultationId ?? ""} · ${documentType ?? ""}`}
    />
  );
}

export function DictationDocumentsPage() {
  const { dictationId, documentType } = useParams();
  return (
    <ScreenPlaceholder
      name="DictationDocumentsPage"
      detail={`${dictationId ?? ""} · ${documentType ?? ""}`}
    />
  );
}

/** The update button's place in the title bar; no update is known until updates are built. */
export function UpdateDialog() {
  return <span data-screen="UpdateDialog" hidden />;
}

function placeholderDialog(name: string) {
  function PlaceholderDialog({ open, onOpenChange }: DialogProps) {
    const wide = useBreakpoint("sm");
    return (
      <Sheet.Root open={open} onOpenChange={onOpenChange}>
        <Sheet.Content position={wide ? "left" : "bottom"} aria-describedby={undefined}>
          <Flex data-screen={name} direction="column" gap="3" p="4">
            <Sheet.Title>{name}</Sheet.Title>
            <Text size="2" color="gray">
              This dialog is not built yet.
            </Text>
            <Flex justify="end">
              <Sheet.Close>
                <Button variant="soft">Close</Button>
              </Sheet.Close>
            </Flex>
          </Flex>
        </Sheet.Content>
      </Sheet.Root>
    );
  }
  PlaceholderDialog.displayName = name;
  return PlaceholderDialog;
}

export const AccountDialog = placeholderDialog("AccountDialog");
export const SettingsDialog = placeholderDialog("SettingsDialog");
export const ProfileDialog = placeholderDialog("ProfileDialog");
export const TemplatesDialog = placeholderDialog("TemplatesDialog");
export const DeveloperDialog = placeholderDialog("DeveloperDialog");
