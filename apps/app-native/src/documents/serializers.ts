// Live records to stored documents: a serialiser reads a plain snapshot of the record. Also the
// stored form of an error, both ways. (`deserializers.ts` rebuilds the records.)
import { snapshot } from "valtio/vanilla";
import type { TranscriptionResponse } from "../platform";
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
  Context,
  Dictation,
  Letter,
  Summary,
  Transcription,
} from "./types";

/** The source id of a stored transcript: its source is a recorder, which has no stored id. */
export const transcriptionSourceId = "TODO";

/** The object without its undefined fields: a stored document holds only what is there. */
export function defined<T extends object>(value: T): T {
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

export function storedTranscriptionResult(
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
