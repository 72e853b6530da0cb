// Stored documents back to live records: each deserialiser rebuilds a record of its kind from its
// stored fields, linking it to the records of the collections restored before it; `restoreOrder`
// is that order.
import type { Recorder } from "../audio";
import type { TranscriptionResponse } from "../platform";
import type { ArtifactInitial } from "./artifact";
import {
  createCodesSuggestion,
  createLetter,
  createSummary,
  createTranscription,
} from "./artifacts";
import { restoreConsultation } from "./consultation";
import { restoreDictation } from "./dictation";
import { documentStore } from "./documentStore";
import { createContextRecord } from "./records";
import type {
  StoredArtifact,
  StoredConsultation,
  StoredContext,
  StoredDictation,
  StoredDocuments,
} from "./schemas";
import { defined, deserializeError, storedTranscriptionResult } from "./serializers";
import type {
  CodesSuggestion,
  CollectionName,
  CollectionRecords,
  Consultation,
  ConsultationStatus,
  Context,
  Dictation,
  DictationStatus,
  Letter,
  Summary,
  Transcription,
} from "./types";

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
  return restoreDictation({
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
  return restoreConsultation({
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

export const deserializers: {
  [C in CollectionName]: (stored: StoredDocuments[C]) => CollectionRecords[C];
} = {
  codesSuggestions: deserializeCodesSuggestion,
  consultations: deserializeConsultation,
  contexts: deserializeContext,
  dictations: deserializeDictation,
  letters: deserializeLetter,
  summaries: deserializeSummary,
  transcriptions: deserializeTranscription,
};

/** Each deserialiser looks up records of the collections restored before it. */
export const restoreOrder: readonly CollectionName[] = [
  "contexts",
  "transcriptions",
  "summaries",
  "letters",
  "codesSuggestions",
  "dictations",
  "consultations",
];
