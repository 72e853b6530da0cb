// The cards' public face: the consultation, dictation and EHR-filing cards that the chat shows,
// and the pieces other screens reuse.
export { ConsultationCard } from "./ConsultationCard";
export { DictationCard, DictationDocumentActions } from "./DictationCard";
export { WorkflowCard, ehrLabelOf } from "./WorkflowCard";
export {
  DocumentButton,
  DictationDocumentButton,
  documentButtonState,
  dictationDocumentButtonState,
  defaultRetryLabel,
} from "./DocumentButton";
export type {
  DocumentButtonProps,
  DocumentButtonState,
  DictationDocumentButtonProps,
} from "./DocumentButton";
export { CyclingContent } from "./CyclingContent";
export type { CyclingContentProps } from "./CyclingContent";
export { useSendEventOnce } from "./useSendEventOnce";
export type { SendEventOnce } from "./useSendEventOnce";
export {
  ConsultationProvider,
  useConsultation,
  useConsultationRecord,
} from "./ConsultationContext";
export { DictationProvider, useDictation, useDictationRecord } from "./DictationContext";
export { PatientContextForm, dateOfBirthMask } from "./PatientContextForm";
export { CancelConsultationDialog } from "./CancelConsultationDialog";
export { ConsultationStepsHint } from "./ConsultationStepsHint";
export { consultationSteps } from "./consultationSteps";
export { ConsultationDocumentActions, fileNoteBlocker } from "./ConsultationDocumentActions";
