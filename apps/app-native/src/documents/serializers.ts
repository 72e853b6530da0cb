// Live records to stored documents and back. A serialiser reads a plain snapshot of the record;
// a deserialiser rebuilds a live record with the record kind's factory, linking it to the records
// of the collections restored before it.
import { snapshot } from "valtio/vanilla";
import type { Recorder } from "../audio";
import type { TranscriptionResponse } from "../platform";
import { createContextRecord } from "./actionRunner";
import type { ArtifactInitial } from "./artifact";
import {
  createCodesSuggestion,
  createLetter,
  createSummary,
  createTranscription,
} from "./artifacts";
import { createConsultation } from "./consultation";
import { createDictation } from "./dictation";
import { documentStore } from "./documentStore";
import type {
  StoredArtifact,
  StoredConsultation,
  StoredContext,
  StoredDictation,
  StoredError,
  StoredTranscriptionResult,
} from "./schemas";
import type {
  Artifact,
  CodesSuggestion,
  Consultation,
  ConsultationStatus,
  Context,
  Dictation,
  DictationStatus,
  Letter,
  Summary,
  Transcription,
} from "./types";

/** The source id of a stored transcript: its source is a recorder, which has no stored id. */
export const transcriptionSourceId = "TODO";

/** The object without its undefined fields: a stored document holds only what is there. */
function defined<T extends object>(value: T): T {
  return Object.fromEntries(Object.entries(value).filter(([, field]) => field !== undefined)) as T;
}

const plain = <T extends object>(record: T): T => snapshot(record) as T;

function storedCause(cause: unknown): StoredError["cause"] {
  if (cause === undefined || cause === null) return undefined;
  if (typeof cause !== "object") {
    return { message: typeof cause === "string" ? cause : typeof cause };
  }
  const { name, message, statusCode } = cause as Record<string, unknown>;
  let text: string | undefined;
  if (typeof message === "string") text = message;
  else {
    // An error answer's parsed body.
    try {
      text = JSON.stringify(cause);
    } catch {
      text = undefined;
    }
  }
  return defined({
    name: typeof name === "string" ? name : undefined,
    message: text,
    statusCode: typeof statusCode === "number" ? statusCode : undefined,
  });
}

/** A plain object (the store holds only JSON): the names and messages, and the HTTP status. */
export function serializeError(error: Error | undefined): StoredError | undefined {
  if (!error) return undefined;
  return defined({ name: error.name, message: error.message, cause: storedCause(error.cause) });
}

export function deserializeError(stored: StoredError | undefined): Error | undefined {
  if (!stored || typeof stored !== "object") return undefined;
  let cause: Error | undefined;
  if (stored.cause) {
    cause = new Error(stored.cause.message ?? "");
    if (stored.cause.name) cause.name = stored.cause.name;
    if (stored.cause.statusCode !== undefined) {
      Object.assign(cause, { statusCode: stored.cause.statusCode });
    }
  }
  const error = new Error(String(stored.message), cause ? { cause } : undefined);
  if (stored.name) error.name = stored.name;
  return error;
}

function storedTranscriptionResult(
  result: TranscriptionResponse | undefined,
): StoredTranscriptionResult | undefined {
  if (!result) return undefined;
  return defined({
    audioLength: result.audioLength,
    createdAt: result.createdAt,
    id: result.id,
    primaryLanguage: result.primaryLanguage,
    provider: result.provider,
    totalTranscriptionTime: result.totalTranscriptionTime,
    transcript: result.transcript,
    updatedAt: result.updatedAt,
    wordCount: result.wordCount,
    userId: result.userId,
    organizationId: result.organizationId,
    // An answer without its language list is stored with an empty one rather than not at all.
    languages: Array.isArray(result.languages) ? [...result.languages] : [],
  });
}

/** The fields every stored document of a generated document has. */
function artifactFields(
  artifact: Artifact<unknown, unknown>,
  sourceId: string | undefined,
  result: StoredArtifact["result"],
): StoredArtifact {
  return defined({
    id: artifact.id,
    createdAt: artifact.createdAt.toISOString(),
    contextId: artifact.contextId,
    key: artifact.key,
    type: artifact.type,
    scopeId: artifact.scopeId,
    sourceId,
    result,
    error: serializeError(artifact.error),
    userFeedback: artifact.userFeedback,
    progress: artifact.progress,
    retryCount: artifact.retryCount,
    isOutdated: artifact.isOutdated,
    isLoading: artifact.isLoading,
    canGenerate: artifact.canGenerate,
  });
}

export function serializeTranscription(record: Transcription): StoredArtifact {
  const transcription = plain(record);
  return artifactFields(
    transcription,
    transcriptionSourceId,
    storedTranscriptionResult(transcription.result),
  );
}

export function serializeSummary(record: Summary): StoredArtifact {
  const summary = plain(record);
  return artifactFields(summary, summary.source?.transcription?.id, summary.result);
}

export function serializeLetter(record: Letter): StoredArtifact {
  const letter = plain(record);
  return artifactFields(letter, letter.source?.summaryStore?.id, letter.result);
}

export function serializeCodesSuggestion(record: CodesSuggestion): StoredArtifact {
  const codesSuggestion = plain(record);
  return artifactFields(codesSuggestion, codesSuggestion.source?.id, codesSuggestion.result);
}

export function serializeConsultation(record: Consultation): StoredConsultation {
  const consultation = plain(record);
  return defined({
    id: consultation.id,
    contextId: consultation.contextId,
    createdAt: consultation.createdAt.toISOString(),
    metadata: consultation.metadata,
    status: consultation.status,
    audioFileId: consultation.recorder.audioFileId ?? undefined,
  });
}

export function serializeContext(record: Context): StoredContext {
  const context = plain(record);
  return defined({
    id: context.id,
    createdAt: context.createdAt.toISOString(),
    selectedCodesSuggestionId: context.selectedCodesSuggestionId,
    selectedConsultationId: context.selectedConsultationId,
    selectedDictationId: context.selectedDictationId,
    selectedLetterId: context.selectedLetterId,
    selectedSummaryId: context.selectedSummaryId,
    selectedTranscriptionId: context.selectedTranscriptionId,
  });
}

export function serializeDictation(record: Dictation): StoredDictation {
  const dictation = plain(record);
  return defined({
    id: dictation.id,
    contextId: dictation.contextId,
    createdAt: dictation.createdAt.toISOString(),
    title: dictation.title,
    status: dictation.status,
    audioFileId: dictation.recorder.audioFileId ?? undefined,
  });
}

// --- restoring -------------------------------------------------------------------------------

function artifactInitial<R>(stored: StoredArtifact, result: R | undefined): ArtifactInitial<R> {
  return defined({
    id: stored.id,
    createdAt: new Date(stored.createdAt),
    key: stored.key,
    result,
    error: deserializeError(stored.error),
    userFeedback: stored.userFeedback,
    retryCount: stored.retryCount,
    isOutdated: stored.isOutdated,
    canGenerate: stored.canGenerate,
    isLoading: stored.isLoading,
    progress: stored.progress,
  });
}

const textResult = (stored: StoredArtifact): string | undefined =>
  typeof stored.result === "string" ? stored.result : undefined;

const contextOf = (stored: { contextId: string }): Context | undefined =>
  documentStore.findOne({ id: stored.contextId }, "contexts");

/** The held summary that the document's context selects, or none. */
function selectedSummaryOf(stored: StoredArtifact): Summary | undefined {
  const selectedId = contextOf(stored)?.selectedSummaryId;
  return selectedId === undefined
    ? undefined
    : documentStore.findOne({ id: selectedId }, "summaries");
}

// When the context or its selected record is missing, that part of the source is none: the
// kinds' watches and checks allow for it (a generation then fails with its "No … result").
const documentArgs = (stored: StoredArtifact) => ({
  contextId: stored.contextId,
  key: stored.key,
  scopeId: stored.scopeId,
  type: stored.type,
});

export function deserializeContext(stored: StoredContext): Context {
  return createContextRecord({
    initial: defined({
      id: stored.id,
      createdAt: new Date(stored.createdAt),
      selectedConsultationId: stored.selectedConsultationId,
      selectedDictationId: stored.selectedDictationId,
      selectedTranscriptionId: stored.selectedTranscriptionId,
      selectedSummaryId: stored.selectedSummaryId,
      selectedLetterId: stored.selectedLetterId,
      selectedCodesSuggestionId: stored.selectedCodesSuggestionId,
    }),
  });
}

export function deserializeTranscription(stored: StoredArtifact): Transcription {
  const result =
    typeof stored.result === "object"
      ? (storedTranscriptionResult(stored.result) as TranscriptionResponse)
      : undefined;
  return createTranscription({
    ...documentArgs(stored),
    initial: artifactInitial(stored, result),
    // A recorder has no stored id: a restored transcript cannot be generated again.
    source: undefined as unknown as Recorder,
  });
}

export function deserializeSummary(stored: StoredArtifact): Summary {
  const selectedId = contextOf(stored)?.selectedTranscriptionId;
  const transcription =
    selectedId === undefined
      ? undefined
      : documentStore.findOne({ id: selectedId }, "transcriptions");
  return createSummary({
    ...documentArgs(stored),
    initial: artifactInitial(stored, textResult(stored)),
    source: { consultationMetadata: {}, transcription: transcription! },
  });
}

export function deserializeLetter(stored: StoredArtifact): Letter {
  return createLetter({
    ...documentArgs(stored),
    initial: artifactInitial(stored, textResult(stored)),
    source: { consultationMetadata: {}, summaryStore: selectedSummaryOf(stored)! },
  });
}

export function deserializeCodesSuggestion(stored: StoredArtifact): CodesSuggestion {
  return createCodesSuggestion({
    ...documentArgs(stored),
    initial: artifactInitial(stored, textResult(stored)),
    source: selectedSummaryOf(stored),
  });
}

export function deserializeDictation(stored: StoredDictation): Dictation {
  return createDictation({
    contextId: stored.contextId,
    initial: defined({
      id: stored.id,
      createdAt: new Date(stored.createdAt),
      status: stored.status as DictationStatus,
      title: stored.title,
      audioFileId: stored.audioFileId,
    }),
  });
}

/** Throws "Context not found" when the consultation's context is not held. */
export function deserializeConsultation(stored: StoredConsultation): Consultation {
  return createConsultation({
    contextId: stored.contextId,
    initial: defined({
      id: stored.id,
      createdAt: new Date(stored.createdAt),
      status: stored.status as ConsultationStatus,
      metadata: stored.metadata,
      audioFileId: stored.audioFileId,
    }),
  });
}
