import { ChevronDownIcon, ChevronUpIcon } from "@radix-ui/react-icons";
import { Button, Flex, Text, TextField } from "@radix-ui/themes";
import { motion } from "motion/react";
import { useState, type KeyboardEvent, type ReactNode } from "react";
import { useIMask } from "react-imask";
import { ConsultationStatus } from "../documents";
import { monitoring } from "../monitoring";
import { FeatureFlag, useFeatureFlags } from "../session";
import { CancelConsultationDialog } from "./CancelConsultationDialog";
import { useConsultation, useConsultationRecord } from "./ConsultationContext";
import type { SendEventOnce } from "./useSendEventOnce";
import styles from "./PatientContextForm.module.css";

const pad = (value: number, length = 2) => String(value).padStart(length, "0");

/** The date of birth as the clinician types it: dd/mm/yyyy. */
export const dateOfBirthMask = {
  mask: Date,
  pattern: "d{/}`m{/}`Y",
  format: (date: Date | null) =>
    date ? `${pad(date.getDate())}/${pad(date.getMonth() + 1)}/${pad(date.getFullYear(), 4)}` : "",
  parse: (text: string) => {
    const [day, month, year] = text.split("/").map(Number);
    return new Date(year, month - 1, day);
  },
};

function FieldLabel({ delay, children }: { delay: number; children: ReactNode }) {
  return (
    <motion.label
      className={styles.label}
      initial={{ opacity: 0, y: 10 }}
      animate={{ opacity: 1, y: 0 }}
      transition={{ delay }}
    >
      {children}
    </motion.label>
  );
}

/** The card's header: the patient's name, date of birth and MRN, and the cancel control. */
export function PatientContextForm({ sendEventOnce }: { sendEventOnce: SendEventOnce }) {
  const consultation = useConsultationRecord();
  // Every keystroke shows at once.
  const snapshot = useConsultation({ sync: true });
  const fileNoteWorkflow = useFeatureFlags()[FeatureFlag.FEATURE_FILE_NOTE_WORKFLOW] === true;
  const [expanded, setExpanded] = useState(false);

  const transcribing = snapshot.status >= ConsultationStatus.TRANSCRIBING;
  if (transcribing && !fileNoteWorkflow) {
    return (
      <Text as="p" size="1" color="gray" align="center">
        {snapshot.title}
      </Text>
    );
  }

  const patientName = snapshot.metadata.patientName ?? "";
  const label =
    !transcribing && (expanded || patientName.trim() === "")
      ? "Add Patient Context"
      : snapshot.title;

  const toggle = () => {
    const isExpanded = !expanded;
    setExpanded(isExpanded);
    monitoring.sendEvent("consultation-patient-context-toggle", { isExpanded });
  };

  return (
    <Flex direction="column" gap="2">
      <Flex align="center" justify="between" gap="2">
        <Button
          size="1"
          variant="ghost"
          color="gray"
          className={styles.toggle}
          aria-expanded={expanded}
          onClick={toggle}
        >
          <span className={styles.toggleLabel}>{label}</span>
          {expanded ? <ChevronUpIcon /> : <ChevronDownIcon />}
        </Button>
        <CancelConsultationDialog />
      </Flex>
      {expanded && (
        <PatientFields
          onCollapse={() => setExpanded(false)}
          sendEventOnce={sendEventOnce}
          withMrn={fileNoteWorkflow}
          patientName={patientName}
          patientDoB={snapshot.metadata.patientDoB ?? ""}
          patientMrn={snapshot.metadata.patientMrn ?? ""}
          setMetadata={(metadata) => consultation.setMetadata(metadata)}
        />
      )}
    </Flex>
  );
}

interface PatientFieldsProps {
  onCollapse: () => void;
  sendEventOnce: SendEventOnce;
  withMrn: boolean;
  patientName: string;
  patientDoB: string;
  patientMrn: string;
  setMetadata: (metadata: {
    patientName?: string;
    patientDoB?: string;
    patientMrn?: string;
  }) => void;
}

/** Mounted only while the form is expanded, so the date mask lives exactly that long. */
function PatientFields(props: PatientFieldsProps) {
  const { onCollapse, sendEventOnce, withMrn, setMetadata } = props;
  const { ref: dobRef } = useIMask<HTMLInputElement>(dateOfBirthMask, {
    defaultValue: props.patientDoB,
    onAccept: (patientDoB) => {
      setMetadata({ patientDoB });
      sendEventOnce("consultation-patient-dob-change");
    },
  });

  const collapseOnKey = (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== "Escape") return;
    event.preventDefault();
    onCollapse();
  };

  return (
    <Flex direction="column" gap="2">
      <Flex gap="2">
        <Flex direction="column" gap="1" className={styles.nameField}>
          <FieldLabel delay={0.1}>
            <Text size="1" color="gray">
              Patient Name:
            </Text>
            <TextField.Root
              size="1"
              autoFocus
              spellCheck={false}
              placeholder="Enter patient name..."
              value={props.patientName}
              onKeyDown={collapseOnKey}
              onChange={(event) => {
                setMetadata({ patientName: event.target.value });
                sendEventOnce("consultation-patient-name-change");
              }}
            />
          </FieldLabel>
        </Flex>
        <Flex direction="column" gap="1" className={styles.dobField}>
          <FieldLabel delay={0.2}>
            <Text size="1" color="gray">
              Patient DoB:
            </Text>
            <TextField.Root
              ref={dobRef}
              size="1"
              placeholder="dd/mm/yyyy"
              defaultValue={props.patientDoB}
              onKeyDown={collapseOnKey}
            />
          </FieldLabel>
        </Flex>
      </Flex>
      {withMrn && (
        <FieldLabel delay={0.2}>
          <Text size="1" color="gray">
            Patient MRN:
          </Text>
          <TextField.Root
            size="1"
            spellCheck={false}
            placeholder="Enter patient MRN..."
            value={props.patientMrn}
            onKeyDown={collapseOnKey}
            onChange={(event) => {
              setMetadata({ patientMrn: event.target.value });
              sendEventOnce("consultation-patient-mrn-change");
            }}
          />
        </FieldLabel>
      )}
    </Flex>
  );
}
