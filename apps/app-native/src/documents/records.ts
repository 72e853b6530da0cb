// New records of the engine: each is filed in the document store and its stored copy kept current;
// a new document also becomes its context's selected one of its kind.
import { proxy } from "valtio/vanilla";
import type { Recorder } from "../audio";
import type { TranscriptionResponse } from "../platform";
import { recordId } from "./artifact";
import {
  createCodesSuggestion,
  createLetter,
  createSummary,
  createTranscription,
  type CreateDocumentArgs,
} from "./artifacts";
import { documentStore, persistOnChange } from "./documentStore";
import type {
  CodesSuggestion,
  CollectionName,
  CollectionRecords,
  Context,
  Letter,
  LetterSource,
  Summary,
  SummarySource,
  Transcription,
} from "./types";

/** A new context: a new id and time, then the initial values over them. */
export function createContextRecord({
  initial = {},
}: { initial?: Partial<Context> } = {}): Context {
  return proxy<Context>({ id: recordId("CTX"), createdAt: new Date(), ...initial });
}

/** Files a new record and keeps its stored copy current. */
export function fileRecord<C extends CollectionName>(
  collection: C,
  record: CollectionRecords[C],
): CollectionRecords[C] {
  void documentStore.upsert(collection, record);
  persistOnChange(record, collection);
  return record;
}

/** A new context, filed. */
export const newContext = (): Context => fileRecord("contexts", createContextRecord());

type SelectedDocumentField =
  | "selectedTranscriptionId"
  | "selectedSummaryId"
  | "selectedLetterId"
  | "selectedCodesSuggestionId";

/** Links a new document to its context (when held) and files it. */
function fileDocument<C extends "transcriptions" | "summaries" | "letters" | "codesSuggestions">(
  collection: C,
  field: SelectedDocumentField,
  document: CollectionRecords[C],
): CollectionRecords[C] {
  const context = documentStore.findOne({ id: document.contextId }, "contexts");
  if (context) context[field] = document.id;
  return fileRecord(collection, document);
}

export const newTranscription = (
  args: CreateDocumentArgs<TranscriptionResponse, Recorder>,
): Transcription =>
  fileDocument("transcriptions", "selectedTranscriptionId", createTranscription(args));

export const newSummary = (args: CreateDocumentArgs<string, SummarySource>): Summary =>
  fileDocument("summaries", "selectedSummaryId", createSummary(args));

export const newLetter = (args: CreateDocumentArgs<string, LetterSource>): Letter =>
  fileDocument("letters", "selectedLetterId", createLetter(args));

export const newCodesSuggestion = (
  args: CreateDocumentArgs<string, Summary | undefined>,
): CodesSuggestion =>
  fileDocument("codesSuggestions", "selectedCodesSuggestionId", createCodesSuggestion(args));
