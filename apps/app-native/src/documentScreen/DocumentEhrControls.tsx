import { Box, Button, Em, Flex, Strong, Text } from "@radix-ui/themes";
import { CheckCircledIcon, CrossCircledIcon } from "@radix-ui/react-icons";
import { useState } from "react";
import { useSnapshot } from "valtio";
import { ArtifactType, type Consultation, type ConsultationMetadata } from "../documents";
import { platform, type EhrLaunchToken } from "../platform";
import { getApiClient } from "../session";
import type { ArtifactDocument } from "./documentModels";
import { useArtifactDocumentsModel } from "./DocumentsContext";
import styles from "./DocumentEhrControls.module.css";

export const saveToRecordLabels = {
  before: "Approve & Write to record",
  success: "Saved to record",
  failure: "Unable to save",
} as const;

export const saveToRecordFailureText =
  "We were unable to save to your EHR. Please copy to record manually.";

export const patientChangedText =
  "The patient MRN no longer matches the patient this consultation was launched for, so the note was not written to the EHR. Put the launched patient's MRN back, or copy the note to the record manually.";

export interface SaveNoteRequest {
  /** The summary, HTML. */
  note: string;
  encounterId: string | null | undefined;
  patientId: string | undefined;
  /** The launch the consultation was started from: the token goes with its patient only. */
  launch: EhrLaunchToken | undefined;
}

/** Writes the note into the patient's record; true when the cloud service answered 2xx. */
export async function saveNoteToRecord({
  note,
  encounterId,
  patientId,
  launch: ehrToken,
}: SaveNoteRequest): Promise<boolean> {
  if (!ehrToken) {
    platform.logger.error("No EHR token found");
    return false;
  }
  if (!patientId) {
    platform.logger.error("No patient ID found");
    return false;
  }
  try {
    const { response } = await getApiClient().PUT("/v1/epic/patients/{patientId}/note", {
      params: {
        path: { patientId },
        header: { "x-epic-authorization": ehrToken.access_token },
      },
      body: encounterId ? { note, encounter: encounterId } : { note },
    });
    return response.ok;
  } catch (failure) {
    platform.logger.error(new Error("Unable to save note to EHR", { cause: failure }));
    return false;
  }
}

type Ehr = NonNullable<ConsultationMetadata["ehr"]>;

export function SaveToRecordStatus({ ehr }: { ehr: Ehr }) {
  if (!ehr.isComplete) return <Box width="25px" height="25px" />;
  return ehr.isSuccess ? (
    <CheckCircledIcon width="25" height="25" color="var(--teal-9)" aria-label="Saved" />
  ) : (
    <CrossCircledIcon width="25" height="25" color="var(--red-9)" aria-label="Not saved" />
  );
}

export interface SaveToRecordButtonProps {
  consultation: Consultation;
  /** The note to file, read at the click. */
  getNote: () => string;
}

/** Files the note once: disabled while saving and once the outcome is recorded. */
export function SaveToRecordButton({ consultation, getNote }: SaveToRecordButtonProps) {
  const { metadata } = useSnapshot(consultation);
  const [saving, setSaving] = useState(false);
  const ehr = metadata.ehr;
  const label = !ehr?.isComplete
    ? saveToRecordLabels.before
    : ehr.isSuccess
      ? saveToRecordLabels.success
      : saveToRecordLabels.failure;

  const save = async () => {
    const launch = consultation.ehrLaunch;
    const patientId = consultation.metadata.patientMrn;
    if (launch && patientId !== launch.patient.fhirId) {
      // The launch's token would file into another patient's record, or be refused: nothing is
      // sent, and the user can put the launched patient back and try again.
      platform.logger.error("EHR note not filed: the patient ID differs from the launch's patient");
      const current = consultation.metadata.ehr;
      if (current) consultation.setMetadata({ ehr: { ...current, error: patientChangedText } });
      return;
    }
    setSaving(true);
    const isSuccess = await saveNoteToRecord({
      note: getNote(),
      encounterId: consultation.metadata.ehr?.encounterId,
      patientId,
      launch,
    });
    setSaving(false);
    if (isSuccess) platform.logger.info("Saved note to EHR");
    else platform.logger.error("Failed to save note to EHR");
    const current = consultation.metadata.ehr;
    if (!current) return;
    consultation.setMetadata({
      ehr: {
        ...current,
        isComplete: true,
        isSuccess,
        error: isSuccess ? null : saveToRecordFailureText,
      },
    });
  };

  return (
    <Button
      size="2"
      loading={saving}
      disabled={saving || Boolean(ehr?.isComplete)}
      onClick={() => void save()}
    >
      {label}
    </Button>
  );
}

/** The bar under an EHR-launched consultation's summary. */
export function EhrControlBar({ consultation, getNote }: SaveToRecordButtonProps) {
  const { metadata } = useSnapshot(consultation);
  const { ehr } = metadata;
  if (!ehr) return null;
  return (
    <Flex className={styles.bar} align="center" gap="4" wrap="wrap" data-ehr-bar="">
      <Flex gap="2">
        <Box className={styles.field}>
          <Text as="div" size="1" color="gray">
            Patient
          </Text>
          <Text as="div" size="2" weight="medium">
            {metadata.patientName}
          </Text>
        </Box>
        <Box className={styles.field}>
          <Text as="div" size="1" color="gray">
            DOB
          </Text>
          <Text as="div" size="2" weight="medium">
            {metadata.patientDoB}
          </Text>
        </Box>
      </Flex>
      <Text as="p" size="1" className={styles.confirmation}>
        By clicking <Em>&quot;{saveToRecordLabels.before}&quot;</Em> you confirm you have{" "}
        <Strong>reviewed and verified</Strong> the outputs of this document.
      </Text>
      {ehr.error && (
        <Text as="p" size="1" color="red">
          {ehr.error}
        </Text>
      )}
      <Flex align="center" gap="2" ml="auto">
        <SaveToRecordStatus ehr={ehr} />
        <SaveToRecordButton consultation={consultation} getNote={getNote} />
      </Flex>
    </Flex>
  );
}

export interface DocumentEhrControlsProps {
  document: ArtifactDocument;
  /** Writes the editor's pending edits into the summary, so that the note filed holds them. */
  onBeforeSave?: () => void;
}

/** The bar, where it belongs: the summary of a consultation launched from an EHR. */
export function DocumentEhrControls({ document, onBeforeSave }: DocumentEhrControlsProps) {
  const model = useArtifactDocumentsModel("consultation");
  const consultation = "consultation" in model ? model.consultation : undefined;
  if (!consultation || document.id !== ArtifactType.CONSULTATION_SUMMARY) return null;
  return (
    <PresentEhrControls
      consultation={consultation}
      document={document}
      onBeforeSave={onBeforeSave}
    />
  );
}

function PresentEhrControls({
  consultation,
  document,
  onBeforeSave,
}: DocumentEhrControlsProps & { consultation: Consultation }) {
  const { metadata } = useSnapshot(consultation);
  const present =
    Boolean(metadata.ehr?.name) &&
    Boolean(metadata.patientMrn) &&
    Boolean(metadata.patientName) &&
    Boolean(metadata.patientDoB) &&
    Boolean(document.content);
  if (!present) return null;
  const getNote = () => {
    onBeforeSave?.();
    // The summary's result, with the edits just written.
    return consultation.summary.result ?? document.content;
  };
  return <EhrControlBar consultation={consultation} getNote={getNote} />;
}
