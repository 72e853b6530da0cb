// The engine's records: the enumerations of the data model, the generated documents, the
// consultations and dictations with their contexts, and the seven collections they are filed in.
// Status numbers are stored as they are, so they never change.
import type { Recorder } from "../audio";
import type { EhrLaunchToken, TranscriptionResponse } from "../platform";

export const ArtifactType = {
  CONSULTATION_TRANSCRIPT: "consultation:transcript",
  CONSULTATION_SUMMARY: "consultation:summary",
  CONSULTATION_LETTER: "consultation:letter",
  CONSULTATION_CODES: "consultation:codes",
  DICTATION_TRANSCRIPT: "dictation:transcript",
} as const;
export type ArtifactType = (typeof ArtifactType)[keyof typeof ArtifactType];

export const ConsultationStatus = {
  RECORDING: 0,
  CANCELLED: 1,
  TRANSCRIBING: 2,
  FILE_TOO_LARGE: 3,
  NO_SPEECH_DETECTED: 4,
  GENERATING: 5,
  COMPLETED: 6,
} as const;
export type ConsultationStatus = (typeof ConsultationStatus)[keyof typeof ConsultationStatus];

export const DictationStatus = {
  RECORDING: 0,
  TRANSCRIBING: 1,
  NO_SPEECH_DETECTED: 2,
  GENERATING: 3,
  COMPLETED: 4,
  CONVERTED_TO_CONSULTATION: 5,
} as const;
export type DictationStatus = (typeof DictationStatus)[keyof typeof DictationStatus];

export const EhrPlatform = { EPIC: "epic", EMIS: "emis" } as const;
export type EhrPlatform = (typeof EhrPlatform)[keyof typeof EhrPlatform];

export interface ConsultationMetadata {
  patientName?: string;
  patientDoB?: string;
  patientMrn?: string;
  ehr?: {
    name: EhrPlatform;
    encounterId: string | null;
    isComplete?: boolean;
    isSuccess?: boolean;
    error?: string | null;
  };
}

export interface GenerateCallbacks<R> {
  onStart?(): void;
  onSuccess?(result: R): void | Promise<void>;
  onError?(error: Error): void | Promise<void>;
}

export type UserFeedback = "positive" | "negative" | "skipped";

/** A generated document: where its input comes from, its result, and how its request goes. */
export interface Artifact<R = unknown, S = unknown> {
  id: string;
  createdAt: Date;
  key: string;
  type: ArtifactType;
  scopeId: string;
  contextId: string;
  source: S;
  result?: R;
  /** "Failed to generate artifact", with the failure itself as its cause. */
  error?: Error;
  userFeedback?: UserFeedback;
  /** Failed attempts over the whole life of the document; never reset. */
  retryCount: number;
  isOutdated: boolean;
  /** Once true, stays true. */
  canGenerate: boolean;
  isLoading: boolean;
  progress: number;
  /** One attempt; settles once it has ended and its callback was called, never rejects. */
  generate(callbacks?: GenerateCallbacks<R>): Promise<void>;
}

export type Transcription = Artifact<TranscriptionResponse, Recorder>;
export interface SummarySource {
  consultationMetadata: ConsultationMetadata;
  transcription: Transcription;
}
export type Summary = Artifact<string, SummarySource>;
export interface LetterSource {
  consultationMetadata: ConsultationMetadata;
  summaryStore: Summary;
}
export type Letter = Artifact<string, LetterSource>;
export type CodesSuggestion = Artifact<string, Summary | undefined>;

/** Groups one consultation or dictation with its current documents. */
export interface Context {
  id: string;
  createdAt: Date;
  selectedConsultationId?: string;
  selectedDictationId?: string;
  selectedTranscriptionId?: string;
  selectedSummaryId?: string;
  selectedLetterId?: string;
  selectedCodesSuggestionId?: string;
}

export interface Consultation {
  id: string;
  contextId: string;
  createdAt: Date;
  status: ConsultationStatus;
  metadata: ConsultationMetadata;
  /**
   * The EHR launch the consultation was started from: its patient and the token its note is
   * filed with. In memory only (never stored, never sent with the documents' requests).
   */
  ehrLaunch?: EhrLaunchToken;
  recorder: Recorder;
  transcription: Transcription;
  summary: Summary;
  letter: Letter;
  codesSuggestion: CodesSuggestion;
  readonly title: string;
  readonly canCancel: boolean;
  readonly canFinish: boolean;
  cancel(): void;
  generateTranscription(): Promise<void>;
  generateSummary(templateId?: string): Promise<void>;
  generateLetter(templateId?: string): Promise<void>;
  generateCodesSuggestion(codingSystem?: string): Promise<void>;
  generateArtifact(type: ArtifactType, key?: string): Promise<void>;
  setMetadata(metadata: Partial<ConsultationMetadata>): void;
}

export interface Dictation {
  id: string;
  contextId: string;
  createdAt: Date;
  status: DictationStatus;
  /** Fixed at creation. */
  readonly title: string;
  recorder: Recorder;
  transcription: Transcription;
  /** The transcript could not be put on the clipboard. */
  copyFailed: boolean;
  readonly wordCount: number | undefined;
  readonly canFinish: boolean;
  generateTranscription(): Promise<void>;
}

/** The record each collection of the document store (and of the user's database) holds. */
export interface CollectionRecords {
  codesSuggestions: CodesSuggestion;
  consultations: Consultation;
  contexts: Context;
  dictations: Dictation;
  letters: Letter;
  summaries: Summary;
  transcriptions: Transcription;
}
export type CollectionName = keyof CollectionRecords;

export const collectionNames: readonly CollectionName[] = [
  "codesSuggestions",
  "consultations",
  "contexts",
  "dictations",
  "letters",
  "summaries",
  "transcriptions",
];
