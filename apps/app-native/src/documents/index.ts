// The engine's public face: what the other areas use of the document store, the generated
// documents, and the consultations and dictations made through the action runner. Their tests
// reach the seams they need through `./testing`.

export { ArtifactType, ConsultationStatus, DictationStatus, EhrPlatform } from "./types";
export type {
  Artifact,
  CodesSuggestion,
  CollectionRecords,
  Consultation,
  ConsultationMetadata,
  Dictation,
  Letter,
  Summary,
  Transcription,
  UserFeedback,
} from "./types";

export { actionRunner } from "./actionRunner";
export { documentStore, hasUnstoredRecordings, storeRecordings } from "./documentStore";
export { startDocumentStore } from "./hydrate";
export {
  TranscriptionFailure,
  canRetryTranscription,
  transcriptionFailureOf,
} from "./transcriptionFailure";
export { trackProgress } from "./progress";
export { htmlToPlainText } from "./plainText";
