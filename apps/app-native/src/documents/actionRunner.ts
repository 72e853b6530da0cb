// The one entry through which screens make consultations and dictations: each handler makes the
// record with a new context of its own, links the two and files them in the document store. The
// documents have handlers too; they make, select and file a document as a consultation does.
import type { Recorder } from "../audio";
import type { TranscriptionResponse } from "../platform";
import type { CreateDocumentArgs } from "./artifacts";
import { createConsultation, type ConsultationStart } from "./consultation";
import { createDictation } from "./dictation";
import {
  fileRecord,
  newCodesSuggestion,
  newContext,
  newLetter,
  newSummary,
  newTranscription,
} from "./records";
import type {
  CodesSuggestion,
  Consultation,
  Dictation,
  Letter,
  LetterSource,
  Summary,
  SummarySource,
  Transcription,
} from "./types";

export interface CreateConsultationRequest {
  /** Audio already stored (a dropped file, a converted dictation, a recent recording). */
  existingAudioFileId?: string;
  /** An EHR launch's metadata and token. */
  initial?: ConsultationStart;
}

const handlers = {
  consultation: (args: CreateConsultationRequest = {}): Consultation => {
    const context = newContext();
    const consultation = createConsultation({ ...args, contextId: context.id });
    context.selectedConsultationId = consultation.id;
    return fileRecord("consultations", consultation);
  },
  dictation: (): Dictation => {
    const context = newContext();
    const dictation = createDictation({ contextId: context.id });
    context.selectedDictationId = dictation.id;
    return fileRecord("dictations", dictation);
  },
  transcription: newTranscription,
  summary: newSummary,
  letter: newLetter,
  codesSuggestion: newCodesSuggestion,
};

type ActionTarget = keyof typeof handlers;

/** Where a request came from: always the chat. */
type ActionSource = "chat";

export interface ActionRunner {
  run(
    verb: "create",
    target: "consultation",
    source?: ActionSource,
    args?: CreateConsultationRequest,
  ): Consultation;
  run(verb: "create", target: "dictation", source?: ActionSource): Dictation;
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
  run(verb: "create", target: ActionTarget, source: ActionSource = "chat", args?: unknown) {
    // The source names where a request came from; no handler uses it.
    void source;
    if (verb !== "create") throw new Error(`Unknown action verb ${String(verb)}`);
    const handler = handlers[target] as ((args: unknown) => unknown) | undefined;
    if (!handler) throw new Error(`Unknown action target ${String(target)}`);
    return handler(args) as never;
  },
};
