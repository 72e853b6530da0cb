import {
  ExclamationTriangleIcon,
  FileTextIcon,
  ReaderIcon,
  UploadIcon,
} from "@radix-ui/react-icons";
import { Button, Callout, Grid, Tooltip } from "@radix-ui/themes";
import { useState } from "react";
import { sendUserMessage } from "../assistant";
import {
  ArtifactType,
  canRetryTranscription,
  ConsultationStatus,
  TranscriptionFailure,
  transcriptionFailureOf,
  type Transcription,
} from "../documents";
import { monitoring } from "../monitoring";
import { FeatureFlag, useFeatureFlags } from "../session";
import { useConsultation, useConsultationRecord } from "./ConsultationContext";
import { DocumentButton } from "./DocumentButton";
import { useOpenDocument } from "./useOpenDocument";

type EhrName = "epic" | "emis";

const fileNoteButtons: { ehr: EhrName; label: string }[] = [
  { ehr: "epic", label: "File Note on EPIC" },
  { ehr: "emis", label: "File Note on EMIS" },
];

/** Why the File Note buttons are disabled, or null when they may be used. */
export function fileNoteBlocker(state: {
  hasSummary: boolean;
  reviewed: boolean;
  hasMrn: boolean;
}): string | null {
  if (!state.hasSummary) return "The note is not ready";
  if (!state.reviewed) return "Please review the note";
  if (!state.hasMrn) return "Patient MRN required";
  return null;
}

export function StatusCallout({ color, text }: { color: "red" | "orange"; text: string }) {
  return (
    <Callout.Root color={color} variant="soft" size="1">
      <Callout.Icon>
        <ExclamationTriangleIcon />
      </Callout.Icon>
      <Callout.Text>{text}</Callout.Text>
    </Callout.Root>
  );
}

/** What the card says of each kind of failed transcription. */
export const transcriptionFailureTexts: Record<TranscriptionFailure, string> = {
  [TranscriptionFailure.NO_SPEECH]: "No speech was detected.",
  [TranscriptionFailure.TOO_LARGE]: "Audio file too large.",
  [TranscriptionFailure.SIGNED_OUT]: "Your sign-in has expired. Sign in again, then retry.",
  [TranscriptionFailure.NO_CONNECTION]: "No connection to the transcription service.",
  [TranscriptionFailure.SERVICE]: "The transcription service failed.",
  [TranscriptionFailure.AUDIO_MISSING]: "The recording is no longer stored.",
  [TranscriptionFailure.OTHER]: "The transcription failed.",
};

export const retryTranscriptionLabel = "Retry Transcription";

/**
 * A failed transcript, settled (not being sent again): what happened, and whether the stored
 * recording may be sent again.
 */
export function transcriptionFailureNotice(
  transcription: Pick<Transcription, "error" | "isLoading">,
): { text: string; canRetry: boolean } | null {
  if (!transcription.error || transcription.isLoading) return null;
  const failure = transcriptionFailureOf(transcription.error);
  return { text: transcriptionFailureTexts[failure], canRetry: canRetryTranscription(failure) };
}

/** The lower part of a consultation card: its documents, and the requests to file the note. */
export function ConsultationDocumentActions() {
  const consultation = useConsultationRecord();
  const { id, status, transcription, summary, metadata } = useConsultation();
  const fileNoteWorkflow = useFeatureFlags()[FeatureFlag.FEATURE_FILE_NOTE_WORKFLOW] === true;
  const [reviewed, setReviewed] = useState(false);
  const navigateToDocument = useOpenDocument("consultations", id);
  const failure = transcriptionFailureNotice(transcription);

  if (status < ConsultationStatus.TRANSCRIBING) return null;
  if (status === ConsultationStatus.FILE_TOO_LARGE) {
    return <StatusCallout color="red" text="Audio file too large." />;
  }
  if (status === ConsultationStatus.NO_SPEECH_DETECTED) {
    return <StatusCallout color="orange" text="No speech was detected." />;
  }
  if (status === ConsultationStatus.TRANSCRIBING && failure && !failure.canRetry) {
    return <StatusCallout color="red" text={failure.text} />;
  }

  const openDocument = (documentId: string) => {
    setReviewed(true);
    monitoring.sendEvent("consultation-opened-document", { documentId });
    navigateToDocument(documentId);
  };
  const generating = status >= ConsultationStatus.GENERATING;
  const blocker = fileNoteBlocker({
    hasSummary: summary.result !== undefined && summary.result !== null,
    reviewed,
    hasMrn: Boolean(metadata.patientMrn),
  });
  const fileNote = (ehr: EhrName) =>
    sendUserMessage("File note", {
      consultationId: id,
      consultationMetadata: { ehr: { name: ehr, encounterId: null } },
    });

  return (
    <Grid columns="1" gap="2" data-accent-color="blue">
      {failure && <StatusCallout color="red" text={failure.text} />}
      <DocumentButton
        documentId={ArtifactType.CONSULTATION_TRANSCRIPT}
        labelRetry={retryTranscriptionLabel}
        labelReady="Transcribe Audio"
        labelProcessing="Transcribing..."
        labelComplete="Open Transcription"
        icon={<ReaderIcon />}
        progress={transcription.progress}
        // Until its first progress tick, a started request is no reason to start another.
        disabled={transcription.isLoading}
        error={transcription.error}
        result={transcription.result?.transcript}
        generate={() => consultation.generateTranscription()}
        onClickOpen={openDocument}
      />
      {generating && (
        <DocumentButton
          documentId={ArtifactType.CONSULTATION_SUMMARY}
          labelReady="Generate Summary"
          labelProcessing="Generating Summary..."
          labelComplete="Open Summary"
          icon={<FileTextIcon />}
          progress={summary.progress}
          disabled={summary.isLoading}
          error={summary.error}
          result={summary.result}
          generate={() => consultation.generateSummary()}
          onClickOpen={openDocument}
        />
      )}
      {generating &&
        fileNoteWorkflow &&
        fileNoteButtons.map(({ ehr, label }) => {
          const button = (
            <Button
              size="1"
              radius="full"
              color="teal"
              disabled={blocker !== null}
              onClick={() => fileNote(ehr)}
            >
              <UploadIcon />
              {label}
            </Button>
          );
          return blocker === null ? (
            <Grid key={ehr}>{button}</Grid>
          ) : (
            <Tooltip key={ehr} content={blocker} side="bottom">
              {/* A disabled button gets no pointer events; its wrapper carries the tooltip. */}
              <Grid tabIndex={0}>{button}</Grid>
            </Tooltip>
          );
        })}
    </Grid>
  );
}
