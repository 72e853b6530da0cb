import { PlusIcon } from "@radix-ui/react-icons";
import {
  Button,
  Callout,
  Flex,
  Heading,
  IconButton,
  Switch,
  Table,
  Text,
  TextField,
} from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { addBotMessage } from "../../assistant";
import { audioStorage, type AudioMetadata } from "../../audio";
import { actionRunner } from "../../documents";
import { useAuth, useFeatureFlags, useUser } from "../../session";
import { DialogFrame } from "../DialogFrame";
import type { DialogProps } from "../DialogProps";
import { useDialogTab } from "../dialogQuery";
import { formatDuration, formatRecordingDate } from "./formatters";
import styles from "./DeveloperDialog.module.css";

export const DeveloperTab = {
  RECORDINGS: "recordings",
  DEV_TOOLS: "dev-tools",
  FEATURE_FLAGS: "feature-flags",
} as const;
export type DeveloperTab = (typeof DeveloperTab)[keyof typeof DeveloperTab];

const developerTabs = [
  { value: DeveloperTab.RECORDINGS, label: "Recordings" },
  { value: DeveloperTab.DEV_TOOLS, label: "Tools" },
  { value: DeveloperTab.FEATURE_FLAGS, label: "Feature Flags" },
] as const;
const developerTabValues = developerTabs.map((tab) => tab.value);

/** Starts a consultation in the chat from a stored recording, if it is still stored. */
export async function createConsultationFromRecording(id: string): Promise<boolean> {
  const entry = await audioStorage.getOwn(id);
  if (!entry) return false;
  const consultation = actionRunner.run("create", "consultation", "chat", {
    existingAudioFileId: entry.id,
  });
  addBotMessage({
    text: `Creating a consultation using recording from: **${formatRecordingDate(entry.createdAt)}**`,
    attachments: [{ type: "consultation", args: { consultation } }],
  });
  return true;
}

export function RecentRecordingsTab({ onClose }: { onClose: () => void }) {
  const [recordings, setRecordings] = useState<AudioMetadata[]>([]);

  useEffect(() => {
    let current = true;
    audioStorage.list().then(
      (entries) => {
        if (current) setRecordings(entries);
      },
      (failure: unknown) => console.error("Failed to list recent recordings", failure),
    );
    return () => {
      current = false;
    };
  }, []);

  const use = async (id: string) => {
    if (await createConsultationFromRecording(id)) onClose();
  };

  return (
    <Flex direction="column" gap="3" p="4">
      <Heading size="3">Recent Recordings</Heading>
      {recordings.length === 0 ? (
        <Callout.Root color="orange" size="1">
          <Callout.Text>No recent recordings. Record a consultation to see it here.</Callout.Text>
        </Callout.Root>
      ) : (
        <Table.Root size="1">
          <Table.Header>
            <Table.Row>
              <Table.ColumnHeaderCell>Created At</Table.ColumnHeaderCell>
              <Table.ColumnHeaderCell>Duration</Table.ColumnHeaderCell>
              <Table.ColumnHeaderCell />
            </Table.Row>
          </Table.Header>
          <Table.Body>
            {recordings.map((recording) => (
              <Table.Row key={recording.id} data-recording={recording.id}>
                <Table.Cell>{formatRecordingDate(recording.createdAt)}</Table.Cell>
                <Table.Cell>
                  {recording.durationMs ? formatDuration(recording.durationMs) : "--"}
                </Table.Cell>
                <Table.Cell justify="end">
                  <IconButton
                    size="1"
                    color="cyan"
                    aria-label="Create a consultation from this recording"
                    onClick={() => void use(recording.id)}
                  >
                    <PlusIcon />
                  </IconButton>
                </Table.Cell>
              </Table.Row>
            ))}
          </Table.Body>
        </Table.Root>
      )}
    </Flex>
  );
}

export function DevToolsTab() {
  const { token } = useAuth();
  // Only a mask of the same length reaches the page: the token itself is never put in the
  // field, so it can be neither copied nor revealed from here.
  const masked = "•".repeat(token?.access_token.length ?? 0);
  return (
    <Flex direction="column" gap="2" p="4">
      <Heading size="3">Access Token</Heading>
      <TextField.Root readOnly placeholder="Access Token" value={masked} />
    </Flex>
  );
}

export function FeatureFlagsTab() {
  const flags = useFeatureFlags();
  return (
    <Flex direction="column" p="4">
      <Table.Root size="1">
        <Table.Body>
          {Object.entries(flags).map(([key, value]) => (
            <Table.Row key={key} data-flag={key}>
              <Table.Cell>
                <Text size="1">{key}</Text>
              </Table.Cell>
              <Table.Cell justify="end">
                <Switch
                  size="1"
                  className={styles.fixedSwitch}
                  checked={value === true}
                  aria-readonly
                  // Shows the flag; only the cloud service changes it.
                  onCheckedChange={() => undefined}
                />
              </Table.Cell>
            </Table.Row>
          ))}
        </Table.Body>
      </Table.Root>
    </Flex>
  );
}

/** The developer dialog (key "developer"): recent recordings, tools and the feature flags. */
export function DeveloperDialog({ open, onOpenChange }: DialogProps) {
  const [tab, setTab] = useDialogTab(developerTabValues, DeveloperTab.RECORDINGS);
  const { user, isInternalUser } = useUser();
  const close = () => onOpenChange(false);
  return (
    <DialogFrame
      name="developer"
      // The menu offers it to internal users only; its address must not open it for others.
      open={open && isInternalUser}
      onOpenChange={onOpenChange}
      title="Developer"
      tabs={developerTabs}
      tab={tab}
      onTabChange={setTab}
      actions={<Button onClick={close}>Close</Button>}
    >
      {/* Listed anew for each user: the list is the signed-in user's own recordings. */}
      {tab === DeveloperTab.RECORDINGS && <RecentRecordingsTab key={user?.id} onClose={close} />}
      {tab === DeveloperTab.DEV_TOOLS && <DevToolsTab />}
      {tab === DeveloperTab.FEATURE_FLAGS && <FeatureFlagsTab />}
    </DialogFrame>
  );
}
