// The four kinds of generated document: transcript, summary, letter and code suggestions, each
// with its request to the cloud service and the watches that mark it ready or outdated.
import { subscribeKey } from "valtio/vanilla/utils";
import { audioStorage, type Recorder } from "../audio";
import { platform, type TranscriptionResponse } from "../platform";
import { FeatureFlag, apiServerUrl, authStore, getApiClient, isFeatureEnabled } from "../session";
import { createArtifact, type ArtifactInitial } from "./artifact";
import { codesSuggestionHtml } from "./codesHtml";
import { toParagraphs } from "./paragraphs";
import type {
  ArtifactType,
  CodesSuggestion,
  Letter,
  LetterSource,
  Summary,
  SummarySource,
  Transcription,
} from "./types";

export interface CreateDocumentArgs<R, S> {
  /** The template id or coding system the requests send; the kind's default when absent. */
  key?: string;
  contextId: string;
  scopeId: string;
  type: ArtifactType;
  source: S;
  initial?: ArtifactInitial<R>;
}

export const defaultKeys = {
  transcription: "unknown-transcript",
  summary: "unknown-summary-template",
  letter: "unknown-letter",
  codesSuggestion: "unknown-codes",
} as const;

export const estimatesMs = {
  transcriptionBase: 20_000,
  transcriptionPerAudioSecond: 10,
  summary: 30_000,
  letter: 60_000,
  codesSuggestion: 30_000,
} as const;

const retryHeader = (retryCount: number) => ({ "x-retry-count": String(retryCount) });

/** A 2xx answer's data; an error answer fails with its body, as the client parsed it. */
function answerOf<T>({ data, error }: { data?: T; error?: unknown }): T {
  // eslint-disable-next-line @typescript-eslint/only-throw-error -- the body is the failure
  if (error !== undefined) throw error;
  if (data === undefined) throw new Error("invalid result data");
  return data;
}

/** Calls `onResult` whenever the document's result becomes set. */
function watchResult(document: { result?: unknown }, onResult: () => void): void {
  subscribeKey(document, "result", (result) => {
    if (result !== undefined) onResult();
  });
}

/** The cloud service's address with its path replaced. */
export function transcriptionEndpoint(): string {
  const url = new URL(apiServerUrl);
  url.pathname = "/v1/transcriptions";
  return url.toString();
}

async function transcribe(recorder: Recorder | undefined, retryCount: number) {
  const audioFileId = recorder?.audioFileId;
  if (!audioFileId) throw new Error("No audio file id provided");
  const entry = await audioStorage.get(audioFileId);
  if (!entry) throw new Error(`No audio file with id ${audioFileId}`);
  const audioStorageDisabled = isFeatureEnabled(FeatureFlag.CONFIGURE_DISABLE_AUDIO_STORAGE);

  const response = await platform.audio.transcribeAudio({
    endpoint: transcriptionEndpoint(),
    // The session's own record, not a read of the stored one per upload.
    accessToken: authStore.token?.access_token ?? "",
    filePath: entry.filePath,
    audioData: entry.filePath ? undefined : await audioStorage.getData(audioFileId),
    retryCount,
  });
  // The audio stays, so the attempt can be repeated.
  if (!response.transcript) throw new Error("Empty transcript");

  if (audioStorageDisabled || entry.filePath) {
    audioStorage.delete(audioFileId).catch((failure: unknown) => platform.logger.error(failure));
    recorder.audioFileId = null;
  }
  return response;
}

export function createTranscription({
  key = defaultKeys.transcription,
  contextId,
  scopeId,
  type,
  source,
  initial,
}: CreateDocumentArgs<TranscriptionResponse, Recorder>): Transcription {
  return createArtifact<TranscriptionResponse, Recorder>({
    initial,
    idPrefix: "TRN",
    key,
    type,
    contextId,
    scopeId,
    source,
    generateFunction: ({ source: recorder, retryCount }) => transcribe(recorder, retryCount),
    estimatedGenerationTimeMs: (recorder) =>
      estimatesMs.transcriptionBase +
      estimatesMs.transcriptionPerAudioSecond * (recorder?.durationSeconds ?? 0),
    onCreated: (transcription) => {
      transcription.canGenerate = true;
    },
  });
}

/** The answer's text as HTML: unchanged when it is HTML, else as paragraphs. */
function answerHtml(format: string, text: string): string {
  return format === "html" ? text : toParagraphs(text);
}

export function createSummary({
  key = defaultKeys.summary,
  contextId,
  scopeId,
  type,
  source,
  initial,
}: CreateDocumentArgs<string, SummarySource>): Summary {
  const requestKey = key;
  const summary: Summary = createArtifact<string, SummarySource>({
    initial,
    idPrefix: "SMY",
    key,
    type,
    contextId,
    scopeId,
    source,
    async generateFunction({ source: current, retryCount, setKey }) {
      const transcript = current?.transcription?.result;
      if (!transcript) throw new Error("No transcription result provided");
      const answer = answerOf(
        await getApiClient().POST("/v1/consultations/summary", {
          params: { header: retryHeader(retryCount) },
          body: {
            consultationMetadata: current.consultationMetadata,
            transcription: transcript,
            templateId: requestKey,
          },
        }),
      );
      const text = answerHtml(answer.format, answer.summary);
      setKey(answer.templateId);
      if (!text) throw new Error("invalid result data");
      return text;
    },
    estimatedGenerationTimeMs: () => estimatesMs.summary,
    onCreated(created) {
      const watched = new WeakSet<Transcription>();
      const watchTranscription = (transcription: Transcription | undefined) => {
        if (!transcription || watched.has(transcription)) return;
        watched.add(transcription);
        if (transcription.result !== undefined) created.canGenerate = true;
        watchResult(transcription, () => (created.canGenerate = true));
      };
      watchTranscription(created.source?.transcription);
      subscribeKey(created, "source", (next) => watchTranscription(next?.transcription));
    },
  });
  return summary;
}

/**
 * A document written from a summary: ready once the summary has a result, outdated whenever that
 * result is set again or another source takes its place. Watches are never removed, so a
 * summary that is no longer the source still marks the document outdated.
 */
function watchSummaryOf<S>(
  document: { source: S; canGenerate: boolean; isOutdated: boolean },
  summaryOf: (source: S) => Summary | undefined,
): void {
  const watched = new WeakSet<Summary>();
  const watchSummary = (summary: Summary | undefined) => {
    if (!summary || watched.has(summary)) return;
    watched.add(summary);
    if (summary.result !== undefined) document.canGenerate = true;
    watchResult(summary, () => {
      document.canGenerate = true;
      document.isOutdated = true;
    });
  };
  watchSummary(summaryOf(document.source));
  subscribeKey(document, "source", (next) => {
    const summary = summaryOf(next);
    if (!summary) return;
    document.isOutdated = true;
    watchSummary(summary);
  });
}

export function createLetter({
  key = defaultKeys.letter,
  contextId,
  scopeId,
  type,
  source,
  initial,
}: CreateDocumentArgs<string, LetterSource>): Letter {
  const requestKey = key;
  const letter: Letter = createArtifact<string, LetterSource>({
    initial,
    idPrefix: "LTR",
    key,
    type,
    contextId,
    scopeId,
    source,
    async generateFunction({ source: current, retryCount, setKey }) {
      const summaryHtml = current?.summaryStore?.result;
      if (!summaryHtml) throw new Error("No summary result provided");
      const answer = answerOf(
        await getApiClient().POST("/v1/consultations/letter", {
          params: { header: retryHeader(retryCount) },
          body: {
            consultationMetadata: current.consultationMetadata,
            summary: { content: summaryHtml },
            templateId: requestKey,
          },
        }),
      );
      const text = answerHtml(answer.format, answer.letter);
      setKey(answer.templateId);
      if (!text) throw new Error("invalid result data");
      return text;
    },
    estimatedGenerationTimeMs: () => estimatesMs.letter,
    onCreated: (created) => watchSummaryOf(created, (next) => next?.summaryStore),
  });
  return letter;
}

export function createCodesSuggestion({
  key = defaultKeys.codesSuggestion,
  contextId,
  scopeId,
  type,
  source,
  initial,
}: CreateDocumentArgs<string, Summary | undefined>): CodesSuggestion {
  const requestKey = key;
  const codesSuggestion: CodesSuggestion = createArtifact<string, Summary | undefined>({
    initial,
    idPrefix: "CDS",
    key,
    type,
    contextId,
    scopeId,
    source,
    async generateFunction({ source: summary, retryCount, setKey }) {
      const summaryHtml = summary?.result;
      if (!summaryHtml) throw new Error("No summary result provided");
      const answer = answerOf(
        await getApiClient().POST("/v1/codes/suggest", {
          params: { header: retryHeader(retryCount) },
          body: {
            codingSystem: { name: requestKey },
            document: { body: summaryHtml, type: "note" },
          },
        }),
      );
      setKey(answer.codingSystem.name);
      return codesSuggestionHtml(answer);
    },
    estimatedGenerationTimeMs: () => estimatesMs.codesSuggestion,
    onCreated: (created) => watchSummaryOf(created, (next) => next),
  });
  return codesSuggestion;
}
