// The stored form of the engine's records in the per-user document database. Field names, types,
// primary key and version are the stored format: a database written by one release is read by
// the next, so none of them changes without a schema version and a migration.
import type { RxJsonSchema } from "rxdb";
import { ArtifactType, type ConsultationMetadata } from "./types";

/** An error as stored: its name and message, and those of its cause with an HTTP status. */
export interface StoredError {
  name?: string;
  message: string;
  cause?: { name?: string; message?: string; statusCode?: number };
}

/** The `TranscriptionResponse` of a stored transcript, field by field. */
export interface StoredTranscriptionResult {
  id: string;
  userId: string;
  organizationId: string | null;
  audioLength: number;
  wordCount: number;
  totalTranscriptionTime: number;
  languages: string[];
  primaryLanguage: string | null;
  provider: string;
  createdAt: string;
  updatedAt: string;
  transcript: string | null;
}

export interface StoredArtifact {
  id: string;
  /** ISO 8601 in UTC with milliseconds. */
  createdAt: string;
  contextId: string;
  key: string;
  type: ArtifactType;
  scopeId: string;
  sourceId?: string;
  error?: StoredError;
  userFeedback?: "positive" | "negative" | "skipped";
  progress: number;
  retryCount: number;
  isOutdated: boolean;
  isLoading: boolean;
  canGenerate: boolean;
  /** HTML for summaries, letters and code suggestions; the response for transcripts. */
  result?: string | StoredTranscriptionResult;
}

export interface StoredConsultation {
  id: string;
  contextId: string;
  createdAt: string;
  metadata: ConsultationMetadata;
  status: number;
  audioFileId?: string;
}

export interface StoredContext {
  id: string;
  createdAt: string;
  selectedConsultationId?: string;
  selectedDictationId?: string;
  selectedLetterId?: string;
  selectedSummaryId?: string;
  selectedTranscriptionId?: string;
  selectedCodesSuggestionId?: string;
}

export interface StoredDictation {
  id: string;
  contextId: string;
  createdAt: string;
  title: string;
  status: number;
  audioFileId?: string;
}

const id = { type: "string", maxLength: 100 } as const;
const createdAt = { type: "string", format: "date-time" } as const;
const text = { type: "string" } as const;
// The response's nullable fields are stored as they came.
const nullableText = { type: ["string", "null"] } as const;

export const artifactSchema: RxJsonSchema<StoredArtifact> = {
  version: 0,
  primaryKey: "id",
  type: "object",
  properties: {
    id,
    createdAt,
    contextId: text,
    key: text,
    type: { type: "string", enum: Object.values(ArtifactType) },
    scopeId: text,
    sourceId: text,
    error: { type: "object" },
    userFeedback: { type: "string", enum: ["positive", "negative", "skipped"] },
    progress: { type: "number" },
    retryCount: { type: "number" },
    isOutdated: { type: "boolean" },
    isLoading: { type: "boolean" },
    canGenerate: { type: "boolean" },
    result: {
      type: ["string", "object"],
      properties: {
        id: text,
        userId: text,
        organizationId: nullableText,
        audioLength: { type: "number" },
        wordCount: { type: "number" },
        totalTranscriptionTime: { type: "number" },
        languages: { type: "array", items: text },
        primaryLanguage: nullableText,
        provider: text,
        createdAt: text,
        updatedAt: text,
        transcript: nullableText,
      },
    },
  },
};

export const consultationSchema: RxJsonSchema<StoredConsultation> = {
  version: 0,
  primaryKey: "id",
  type: "object",
  properties: {
    id,
    contextId: text,
    createdAt,
    metadata: { type: "object" },
    status: { type: "integer" },
    audioFileId: text,
  },
};

export const contextSchema: RxJsonSchema<StoredContext> = {
  version: 0,
  primaryKey: "id",
  type: "object",
  properties: {
    id,
    createdAt,
    selectedConsultationId: text,
    selectedDictationId: text,
    selectedLetterId: text,
    selectedSummaryId: text,
    selectedTranscriptionId: text,
    selectedCodesSuggestionId: text,
  },
};

export const dictationSchema: RxJsonSchema<StoredDictation> = {
  version: 0,
  primaryKey: "id",
  type: "object",
  properties: {
    id,
    contextId: text,
    createdAt,
    title: text,
    status: { type: "integer" },
    audioFileId: text,
  },
};

/** The stored document of each collection. */
export interface StoredDocuments {
  codesSuggestions: StoredArtifact;
  consultations: StoredConsultation;
  contexts: StoredContext;
  dictations: StoredDictation;
  letters: StoredArtifact;
  summaries: StoredArtifact;
  transcriptions: StoredArtifact;
}

export const collectionSchemas: { [C in keyof StoredDocuments]: RxJsonSchema<StoredDocuments[C]> } =
  {
    codesSuggestions: artifactSchema,
    consultations: consultationSchema,
    contexts: contextSchema,
    dictations: dictationSchema,
    letters: artifactSchema,
    summaries: artifactSchema,
    transcriptions: artifactSchema,
  };
