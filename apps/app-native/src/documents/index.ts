// The engine's public face: the document store, the generated documents, and the consultations
// and dictations made through the action runner.

export { ArtifactType, ConsultationStatus, DictationStatus, EhrPlatform } from "./types";
export type {
  Artifact,
  CodesSuggestion,
  Consultation,
  ConsultationMetadata,
  Context,
  Dictation,
  GenerateCallbacks,
  Letter,
  LetterSource,
  Summary,
  SummarySource,
  Transcription,
  UserFeedback,
} from "./types";

export {
  collectionNames,
  documentStore,
  hasUnstoredRecordings,
  hydrateDocumentStore,
  startDocumentStore,
  storeRecordings,
} from "./documentStore";
export type { CollectionName, CollectionRecords, RecordMatch } from "./documentStore";

export {
  ActionSource,
  ActionTarget,
  ActionVerb,
  actionRunner,
  createContextRecord,
} from "./actionRunner";
export type {
  ActionRunner,
  CreateConsultationRequest,
  CreateDictationRequest,
} from "./actionRunner";
export { createConsultation, consultationMinimumSeconds } from "./consultation";
export type { ConsultationInitial, CreateConsultationArgs } from "./consultation";
export { createDictation, dictationMinimumSeconds } from "./dictation";
export type { CreateDictationArgs, DictationInitial } from "./dictation";
export {
  TranscriptionFailure,
  canRetryTranscription,
  transcriptionFailureOf,
} from "./transcriptionFailure";
export {
  documentStoreReady,
  openUserDatabase,
  persistOnChange,
  persistThrottleMs,
  userDatabaseName,
  userDatabasePrefix,
} from "./persistence";
export type { UserDatabase, UserDatabaseCollections } from "./persistence";
export {
  artifactSchema,
  collectionSchemas,
  consultationSchema,
  contextSchema,
  dictationSchema,
} from "./schemas";
export type {
  StoredArtifact,
  StoredConsultation,
  StoredContext,
  StoredDictation,
  StoredDocuments,
  StoredError,
  StoredTranscriptionResult,
} from "./schemas";
export {
  deserializeCodesSuggestion,
  deserializeConsultation,
  deserializeContext,
  deserializeDictation,
  deserializeError,
  deserializeLetter,
  deserializeSummary,
  deserializeTranscription,
  serializeCodesSuggestion,
  serializeConsultation,
  serializeContext,
  serializeDictation,
  serializeError,
  serializeLetter,
  serializeSummary,
  serializeTranscription,
  transcriptionSourceId,
} from "./serializers";
export { setRecorderFactory } from "./recorderFactory";
export type { RecorderFactory } from "./recorderFactory";

export { createArtifact, recordId } from "./artifact";
export type { ArtifactInitial, CreateArtifactOptions, GenerateArguments } from "./artifact";
export {
  createCodesSuggestion,
  createLetter,
  createSummary,
  createTranscription,
  defaultKeys,
  estimatesMs,
} from "./artifacts";
export type { CreateDocumentArgs } from "./artifacts";
export { trackProgress, easeInOutQuad } from "./progress";
export { toParagraphs, splitSentences, groupSentences } from "./paragraphs";
export { formatAdditionalInfo, codesSuggestionHtml } from "./codesHtml";
export { htmlToPlainText, editorPlainText } from "./plainText";
