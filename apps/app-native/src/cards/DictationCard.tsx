import { ChevronDownIcon, ReaderIcon } from "@radix-ui/react-icons";
import { Box, Button, DropdownMenu, Flex, Text } from "@radix-ui/themes";
import { useEffect, useState } from "react";
import { useLocation } from "react-router-dom";
import { useSnapshot } from "valtio";
import { RecorderStatus } from "../audio";
import { sendUserMessage } from "../assistant";
import { ArtifactType, DictationStatus, type Dictation } from "../documents";
import { cx, Toast } from "../kit";
import { monitoring } from "../monitoring";
import { AudioPlayer, ListeningButton } from "../playback";
import { FeatureFlag, useFeatureFlags } from "../session";
import {
  retryTranscriptionLabel,
  StatusCallout,
  transcriptionFailureNotice,
} from "./ConsultationDocumentActions";
import { DictationProvider, useDictation, useDictationRecord } from "./DictationContext";
import { DictationDocumentButton } from "./DocumentButton";
import { isCardFocused, useOpenDocument } from "./useOpenDocument";
import styles from "./Card.module.css";

/** A click on the listening button that leaves the recorder in one of these ends the dictation. */
const endingStatuses: readonly RecorderStatus[] = [
  RecorderStatus.STOPPING,
  RecorderStatus.STOPPED,
  RecorderStatus.FINISHING,
  RecorderStatus.FINISHED,
];

export const copiedToastMs = 3000;

/** A dictation's card: recording, its transcript, and converting it into a consultation. */
export function DictationCard({ dictation }: { dictation: Dictation }) {
  const { id, status, title, wordCount, recorder, copyFailed } = useSnapshot(dictation);
  const flags = useFeatureFlags();
  const { pathname } = useLocation();
  // Open from the first time this card shows the completed dictation; once closed, it stays so.
  const [toastOpen, setToastOpen] = useState(true);

  useEffect(() => monitoring.sendEvent("dictation-started"), []);

  if (status === DictationStatus.CONVERTED_TO_CONSULTATION) {
    return (
      <Box className={cx(styles.card, styles.cancelled)} data-status="converted">
        <Text size="1" color="gray">
          This dictation was converted to a consultation
        </Text>
      </Box>
    );
  }

  const showPlayer =
    flags[FeatureFlag.CONFIGURE_DISABLE_AUDIO_STORAGE] !== true && Boolean(recorder.audioFileId);
  const completed = status === DictationStatus.COMPLETED;
  const focused = isCardFocused(pathname, "dictations", id);

  return (
    <DictationProvider dictation={dictation}>
      <Flex
        direction="column"
        gap="2"
        className={cx(styles.card, focused && styles.focused)}
        data-focused={focused || undefined}
      >
        <Flex justify="between" align="center" gap="2">
          <Text size="1" color="gray">
            {title}
          </Text>
          {wordCount !== undefined && wordCount > 0 && (
            <Text size="1" color="gray">
              Word count: <strong>{wordCount}</strong>
            </Text>
          )}
        </Flex>
        {showPlayer && (
          <AudioPlayer
            src={recorder.audioFileId ?? undefined}
            peaks={recorder.audioPeaks}
            duration={recorder.durationSeconds}
          />
        )}
        {recorder.status !== RecorderStatus.FINISHED && (
          <ListeningButton
            recorder={dictation.recorder}
            canPause={false}
            labelStop="End Dictation"
            onClick={(reported) => {
              if (endingStatuses.includes(reported)) monitoring.sendEvent("dictation-finished");
            }}
          />
        )}
        <DictationDocumentActions />
        {completed && (
          <Flex justify="end">
            <DropdownMenu.Root>
              <DropdownMenu.Trigger>
                <Button size="1" variant="ghost" color="gray">
                  Options
                  <ChevronDownIcon />
                </Button>
              </DropdownMenu.Trigger>
              <DropdownMenu.Content size="1">
                <DropdownMenu.Item
                  onSelect={() =>
                    sendUserMessage("convert dictation to consultation", { dictationId: id })
                  }
                >
                  Convert to consultation
                </DropdownMenu.Item>
              </DropdownMenu.Content>
            </DropdownMenu.Root>
          </Flex>
        )}
        {completed && copyFailed && (
          <StatusCallout
            color="orange"
            text="The dictation could not be copied to the clipboard."
          />
        )}
        {completed && !copyFailed && (
          <Toast.Root
            color="jade"
            duration={copiedToastMs}
            open={toastOpen}
            onOpenChange={setToastOpen}
          >
            <Toast.Description>Dictation copied to clipboard!</Toast.Description>
            <Toast.Action altText="close" asChild>
              <Button size="1" variant="outline" color="gray">
                Dismiss
              </Button>
            </Toast.Action>
          </Toast.Root>
        )}
      </Flex>
    </DictationProvider>
  );
}

/** The dictation's transcript: made by itself once the recording is in, then opened. */
export function DictationDocumentActions() {
  const record = useDictationRecord();
  const { id, status, transcription } = useDictation();
  const openDocument = useOpenDocument("dictations", id);

  if (status < DictationStatus.TRANSCRIBING) return null;
  if (status === DictationStatus.NO_SPEECH_DETECTED) {
    return <StatusCallout color="orange" text="No speech was detected." />;
  }
  const failure = transcriptionFailureNotice(transcription);
  if (failure && !failure.canRetry) return <StatusCallout color="red" text={failure.text} />;
  const button = (
    <DictationDocumentButton
      documentId={ArtifactType.DICTATION_TRANSCRIPT}
      labelRetry={retryTranscriptionLabel}
      labelProcessing="Transcribing..."
      labelComplete="Open Transcription"
      icon={<ReaderIcon />}
      progress={transcription.progress}
      error={transcription.error}
      result={transcription.result?.transcript}
      generate={() => record.generateTranscription()}
      onClickOpen={openDocument}
    />
  );
  if (!failure) return button;
  return (
    <>
      <StatusCallout color="red" text={failure.text} />
      {button}
    </>
  );
}
