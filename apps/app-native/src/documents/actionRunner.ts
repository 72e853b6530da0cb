// The one entry through which screens make consultations and dictations: each handler makes the
// record, links it to its context and files it in the document store.
import { proxy } from "valtio/vanilla";
import type { TranscriptionResponse } from "../platform";
import type { Recorder } from "../audio";
import { recordId } from "./artifact";
import {
  createCodesSuggestion,
  createLetter,
  createSummary,
  createTranscription,
  type CreateDocumentArgs,
} from "./artifacts";
import { createConsultation, type ConsultationInitial } from "./consultation";
import { createDictation, type DictationInitial } from "./dictation";
import { documentStore } from "./documentStore";
import { persistOnChange } from "./persistence";
import type {
  CodesSuggestion,
  Consultation,
  ConsultationMetadata,
  Context,
  Dictation,
  Letter,
  LetterSource,
  Summary,
  SummarySource,
  Transcription,
} from "./types";

export const ActionVerb = { CREATE: "create" } as const;
export type ActionVerb = (typeof ActionVerb)[keyof typeof ActionVerb];

export const ActionSource = { CHAT: "chat" } as const;
export type ActionSource = (typeof ActionSource)[keyof typeof ActionSource];

export const ActionTarget = {
  CONSULTATION: "consultation",
  DICTATION: "dictation",
  TRANSCRIPTION: "transcription",
  SUMMARY: "summary",
  LETTER: "letter",
  CODES_SUGGESTION: "codesSuggestion",
} as const;
export type ActionTarget = (typeof ActionTarget)[keyof typeof ActionTarget];

export interface CreateConsultationRequest {
  /** Audio already stored (a dropped file, a converted dictation, a recent recording). */
  existingAudioFileId?: string;
  /** Stored values of a restored consultation, or `metadata` and `ehrLaunch` for an EHR launch. */
  initial?: ConsultationInitial | { metadata?: ConsultationMetadata };
}

export interface CreateDictationRequest {
  initial?: DictationInitial;
}

/** A new context: a new id and time, then the initial values over them. */
export function createContextRecord({
  initial = {},
}: { initial?: Partial<Context> } = {}): Context {
  return proxy<Context>({ id: recordId("CTX"), createdAt: new Date(), ...initial });
}

type SelectedDocumentField =
  | "selectedTranscriptionId"
  | "selectedSummaryId"
  | "selectedLetterId"
  | "selectedCodesSuggestionId";

/** Links a new document to its context (when held) and files it. */
function fileDocument<D extends Transcription | Summary | Letter | CodesSuggestion>(
  document: D,
  field: SelectedDocumentField,
  collection: "transcriptions" | "summaries" | "letters" | "codesSuggestions",
): D {
  const context = documentStore.findOne({ id: document.contextId }, "contexts");
  if (context) context[field] = document.id;
  void documentStore.upsert(collection, document as never);
  persistOnChange(document as never, collection);
  return document;
}

const handlers = {
  consultation: (args: CreateConsultationRequest = {}): Consultation => {
    const context = createContextRecord();
    void documentStore.upsert("contexts", context);
    persistOnChange(context, "contexts");
    const consultation = createConsultation({ ...args, contextId: context.id });
    context.selectedConsultationId = consultation.id;
    void documentStore.upsert("consultations", consultation);
    persistOnChange(consultation, "consultations");
    return consultation;
  },
  dictation: (args: CreateDictationRequest = {}): Dictation => {
    const context = createContextRecord();
    void documentStore.upsert("contexts", context);
    persistOnChange(context, "contexts");
    const dictation = createDictation({ ...args, contextId: context.id });
    context.selectedDictationId = dictation.id;
    void documentStore.upsert("dictations", dictation);
    persistOnChange(dictation, "dictations");
    return dictation;
  },
  transcription: (args: CreateDocumentArgs<TranscriptionResponse, Recorder>) =>
    fileDocument(createTranscription(args), "selectedTranscriptionId", "transcriptions"),
  summary: (args: CreateDocumentArgs<string, SummarySource>) =>
    fileDocument(createSummary(args), "selectedSummaryId", "summaries"),
  letter: (args: CreateDocumentArgs<string, LetterSource>) =>
    fileDocument(createLetter(args), "selectedLetterId", "letters"),
  codesSuggestion: (args: CreateDocumentArgs<string, Summary | undefined>) =>
    fileDocument(createCodesSuggestion(args), "selectedCodesSuggestionId", "codesSuggestions"),
};

export interface ActionRunner {
  run(
    verb: "create",
    target: "consultation",
    source?: ActionSource,
    args?: CreateConsultationRequest,
  ): Consultation;
  run(
    verb: "create",
    target: "dictation",
    source?: ActionSource,
    args?: CreateDictationRequest,
  ): Dictation;
  run(
    verb: "create",
    target: "transcription",
    source: ActionSource,
    args: CreateDocumentArgs<TranscriptionResponse, Recorder>,
  ): Transcription;
  run(
    verb: "create",
    target: "summary",
    source: ActionSource,
    args: CreateDocumentArgs<string, SummarySource>,
  ): Summary;
  run(
    verb: "create",
    target: "letter",
    source: ActionSource,
    args: CreateDocumentArgs<string, LetterSource>,
  ): Letter;
  run(
    verb: "create",
    target: "codesSuggestion",
    source: ActionSource,
    args: CreateDocumentArgs<string, Summary | undefined>,
  ): CodesSuggestion;
}

export const actionRunner: ActionRunner = {
  run(verb: ActionVerb, target: ActionTarget, source: ActionSource = "chat", args?: unknown) {
    // The source names where a request came from; no handler uses it.
    void source;
    if (verb !== ActionVerb.CREATE) throw new Error(`Unknown action verb ${String(verb)}`);
    const handler = handlers[target] as ((args: unknown) => unknown) | undefined;
    if (!handler) throw new Error(`Unknown action target ${String(target)}`);
    return handler(args) as never;
  },
};
