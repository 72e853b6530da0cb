// A consultation: records the clinician and patient, has the recording transcribed, then offers a
// summary, a letter and suggested codes. A new one is made with its documents and starts by
// itself; a restored one is rebuilt from its stored values and only finds its documents.
import { proxy } from "valtio/vanilla";
import { subscribeKey } from "valtio/vanilla/utils";
import { RecorderStatus, type Recorder } from "../audio";
import { platform, type EhrLaunchToken } from "../platform";
import { userSettings } from "../session";
import { recordId } from "./artifact";
import { documentStore } from "./documentStore";
import { newRecorder, restoredRecorder } from "./recorderFactory";
import { startRecordingOnGrant, titleTime } from "./recording";
import { newCodesSuggestion, newLetter, newSummary, newTranscription } from "./records";
import { TranscriptionFailure, transcriptionFailureOf } from "./transcriptionFailure";
import {
  ArtifactType,
  ConsultationStatus,
  type CodesSuggestion,
  type CollectionRecords,
  type Consultation,
  type ConsultationMetadata,
  type Context,
  type Letter,
} from "./types";

/** Below this much recorded time a consultation can be cancelled; from it, finished. */
export const consultationMinimumSeconds = 10;

/** What a new consultation may start with: an EHR launch's metadata and token. */
export interface ConsultationStart {
  metadata?: ConsultationMetadata;
  /** A launch's patient and token, kept with the consultation (never stored). */
  ehrLaunch?: EhrLaunchToken;
}

export interface CreateConsultationArgs {
  contextId: string;
  /** Audio already stored (a dropped file, a converted dictation, a recent recording). */
  existingAudioFileId?: string;
  initial?: ConsultationStart;
}

/** Stored values of a restored consultation. */
export interface ConsultationInitial {
  id?: string;
  createdAt?: Date;
  status?: ConsultationStatus;
  metadata?: ConsultationMetadata;
  audioFileId?: string | null;
}

export interface RestoreConsultationArgs {
  contextId: string;
  initial: ConsultationInitial;
}

type ConsultationFields = Pick<
  Consultation,
  "id" | "contextId" | "createdAt" | "status" | "metadata" | "ehrLaunch"
>;
type ConsultationDocuments = Pick<
  Consultation,
  "transcription" | "summary" | "letter" | "codesSuggestion"
>;
type DocumentCollection = "transcriptions" | "summaries" | "letters" | "codesSuggestions";

/**
 * The templates and coding system a consultation's documents are made with, read once when it is
 * made: the documents made then, and the summary started after the transcription, keep them even
 * when the settings change later.
 */
interface DocumentDefaults {
  summaryTemplateId?: string;
  letterTemplateId?: string;
  codeSystemId?: string;
}

/** What the operations of one consultation work on. */
interface ConsultationScope {
  consultation: Consultation;
  context: Context;
  defaults: DocumentDefaults;
}

const logFailure = (failure: unknown): void => platform.logger.error(failure);

function heldContext(contextId: string): Context {
  const context = documentStore.findOne({ id: contextId }, "contexts");
  if (!context) throw new Error("Context not found");
  return context;
}

const readDocumentDefaults = (): DocumentDefaults => ({
  summaryTemplateId: userSettings.summaryTemplateId,
  letterTemplateId: userSettings.letterTemplateId,
  codeSystemId: userSettings.codeSystemId,
});

/** A new id and time, recording, no metadata; then the given values over them. */
function consultationFields(
  contextId: string,
  values: Partial<ConsultationFields> = {},
): ConsultationFields {
  return {
    id: recordId("CST"),
    contextId,
    createdAt: new Date(),
    status: ConsultationStatus.RECORDING,
    metadata: {},
    ...values,
  };
}

/** The four documents: each the one `held` finds, else a new one, selected in the context. */
function consultationDocuments(
  { id, contextId, metadata }: ConsultationFields,
  recorder: Recorder,
  defaults: DocumentDefaults,
  held: <C extends DocumentCollection>(collection: C) => CollectionRecords[C] | undefined,
): ConsultationDocuments {
  const transcription =
    held("transcriptions") ??
    newTranscription({
      contextId,
      scopeId: id,
      type: ArtifactType.CONSULTATION_TRANSCRIPT,
      source: recorder,
    });
  const summary =
    held("summaries") ??
    newSummary({
      contextId,
      key: defaults.summaryTemplateId,
      scopeId: id,
      type: ArtifactType.CONSULTATION_SUMMARY,
      source: { consultationMetadata: metadata, transcription },
    });
  const letter =
    held("letters") ??
    newLetter({
      contextId,
      key: defaults.letterTemplateId,
      scopeId: id,
      type: ArtifactType.CONSULTATION_LETTER,
      source: { consultationMetadata: metadata, summaryStore: summary },
    });
  const codesSuggestion =
    held("codesSuggestions") ??
    newCodesSuggestion({
      contextId,
      key: defaults.codeSystemId,
      scopeId: id,
      type: ArtifactType.CONSULTATION_CODES,
      source: summary,
    });
  return { transcription, summary, letter, codesSuggestion };
}

// --- operations ----------------------------------------------------------------------------------

const setGenerating = (consultation: Consultation) => () => {
  consultation.status = ConsultationStatus.GENERATING;
};

function cancel({ consultation }: ConsultationScope): void {
  if (!consultation.canCancel) return;
  consultation.recorder.finish(true).catch(logFailure);
  consultation.status = ConsultationStatus.CANCELLED;
  documentStore.remove({ id: consultation.id }, "consultations");
}

function generateTranscription(scope: ConsultationScope): Promise<void> {
  const { consultation, defaults } = scope;
  return consultation.transcription.generate({
    onStart: () => {
      consultation.status = ConsultationStatus.TRANSCRIBING;
    },
    onSuccess: () => {
      void generateSummary(scope, defaults.summaryTemplateId);
      consultation.status = ConsultationStatus.COMPLETED;
    },
    onError: (error) => {
      platform.logger.error(error);
      // Any other failure leaves it transcribing: the document keeps the error, and the
      // recording can be sent again.
      const failure = transcriptionFailureOf(error);
      if (failure === TranscriptionFailure.TOO_LARGE) {
        consultation.status = ConsultationStatus.FILE_TOO_LARGE;
      } else if (failure === TranscriptionFailure.NO_SPEECH) {
        consultation.status = ConsultationStatus.NO_SPEECH_DETECTED;
      }
    },
  });
}

// The generations below are started, not waited for: every caller returns before they end.

function generateSummary(
  { consultation, context }: ConsultationScope,
  templateId?: string,
): Promise<void> {
  if (consultation.transcription.result === undefined) return Promise.resolve();
  const { id, contextId } = consultation;
  const match = templateId === undefined ? { scopeId: id } : { scopeId: id, key: templateId };
  const next =
    documentStore.findOne(match, "summaries") ??
    newSummary({
      contextId,
      scopeId: id,
      key: templateId,
      type: ArtifactType.CONSULTATION_SUMMARY,
      source: {
        consultationMetadata: consultation.metadata,
        transcription: consultation.transcription,
      },
    });
  consultation.summary = next;
  context.selectedSummaryId = next.id;
  if (next.result === undefined) {
    void next.generate({ onStart: setGenerating(consultation), onError: logFailure });
  }
  return Promise.resolve();
}

/**
 * The letter or code suggestion to show: the consultation's one made with `key` when a key is
 * given, else the context's selected one.
 */
function heldDocument<C extends "letters" | "codesSuggestions">(
  consultation: Consultation,
  collection: C,
  key: string | undefined,
  selectedId: string | undefined,
) {
  if (key !== undefined) {
    return documentStore.findOne({ scopeId: consultation.id, key }, collection);
  }
  return selectedId === undefined
    ? undefined
    : documentStore.findOne({ id: selectedId }, collection);
}

function generateIfStale(consultation: Consultation, document: Letter | CodesSuggestion): void {
  if (document.result === undefined || document.isOutdated) {
    void document.generate({ onStart: setGenerating(consultation), onError: logFailure });
  }
}

function generateLetter(
  { consultation, context }: ConsultationScope,
  templateId?: string,
): Promise<void> {
  const next =
    heldDocument(consultation, "letters", templateId, context.selectedLetterId) ??
    newLetter({
      contextId: consultation.contextId,
      scopeId: consultation.id,
      key: templateId,
      type: ArtifactType.CONSULTATION_LETTER,
      source: { consultationMetadata: consultation.metadata, summaryStore: consultation.summary },
    });
  consultation.letter = next;
  context.selectedLetterId = next.id;
  generateIfStale(consultation, next);
  return Promise.resolve();
}

function generateCodesSuggestion(
  { consultation, context }: ConsultationScope,
  codingSystem?: string,
): Promise<void> {
  const next =
    heldDocument(
      consultation,
      "codesSuggestions",
      codingSystem,
      context.selectedCodesSuggestionId,
    ) ??
    newCodesSuggestion({
      contextId: consultation.contextId,
      scopeId: consultation.id,
      key: codingSystem,
      type: ArtifactType.CONSULTATION_CODES,
      source: consultation.summary,
    });
  consultation.codesSuggestion = next;
  context.selectedCodesSuggestionId = next.id;
  generateIfStale(consultation, next);
  return Promise.resolve();
}

function generateArtifact(
  scope: ConsultationScope,
  type: ArtifactType,
  key?: string,
): Promise<void> {
  switch (type) {
    case ArtifactType.CONSULTATION_SUMMARY:
      return generateSummary(scope, key);
    case ArtifactType.CONSULTATION_LETTER:
      return generateLetter(scope, key);
    case ArtifactType.CONSULTATION_CODES:
      return generateCodesSuggestion(scope, key);
    default:
      return Promise.resolve();
  }
}

function setMetadata(
  { consultation }: ConsultationScope,
  metadata: Partial<ConsultationMetadata>,
): void {
  const next = { ...consultation.metadata, ...metadata };
  consultation.metadata = next;
  consultation.summary.source = { ...consultation.summary.source, consultationMetadata: next };
  // A new source marks the letter outdated.
  consultation.letter.source = { ...consultation.letter.source, consultationMetadata: next };
}

// --- the record ----------------------------------------------------------------------------------

/** The live record: its fields and documents, the values derived from them, its operations. */
function consultationRecord(
  fields: ConsultationFields,
  recorder: Recorder,
  documents: ConsultationDocuments,
  context: Context,
  defaults: DocumentDefaults,
): Consultation {
  const scope = (): ConsultationScope => ({ consultation, context, defaults });
  const consultation: Consultation = proxy<Consultation>({
    ...fields,
    recorder,
    ...documents,
    get title(): string {
      const patientName = this.metadata.patientName?.trim();
      if (patientName) return `Consultation: ${patientName}`;
      return `Consultation: ${titleTime(this.createdAt)}`;
    },
    get canCancel(): boolean {
      // Only until the recording is being stored to be sent for transcription.
      return (
        this.status === ConsultationStatus.RECORDING &&
        this.recorder.status < RecorderStatus.FINISHING &&
        this.recorder.durationSeconds < consultationMinimumSeconds
      );
    },
    get canFinish(): boolean {
      return (
        this.recorder.status === RecorderStatus.STOPPED &&
        this.recorder.durationSeconds >= consultationMinimumSeconds
      );
    },
    cancel: () => cancel(scope()),
    generateTranscription: () => generateTranscription(scope()),
    generateSummary: (templateId) => generateSummary(scope(), templateId),
    generateLetter: (templateId) => generateLetter(scope(), templateId),
    generateCodesSuggestion: (codingSystem) => generateCodesSuggestion(scope(), codingSystem),
    generateArtifact: (type, key) => generateArtifact(scope(), type, key),
    setMetadata: (metadata) => setMetadata(scope(), metadata),
  });

  // Another summary taking the current one's place: the letter and the codes follow it (and
  // become outdated, ready once it has a result).
  subscribeKey(consultation, "summary", (current) => {
    consultation.letter.source = {
      consultationMetadata: consultation.metadata,
      summaryStore: current,
    };
    consultation.codesSuggestion.source = current;
  });
  return consultation;
}

/**
 * A new consultation with its four new documents. Made from stored audio it is transcribed at
 * once; otherwise it starts recording once the microphone is granted, and is transcribed when
 * the recording is finished. Throws "Context not found" when the context is not held.
 */
export function createConsultation({
  contextId,
  existingAudioFileId,
  initial,
}: CreateConsultationArgs): Consultation {
  const context = heldContext(contextId);
  const fields = consultationFields(contextId, initial);
  const defaults = readDocumentDefaults();
  const recorder = newRecorder(existingAudioFileId);
  const documents = consultationDocuments(fields, recorder, defaults, () => undefined);
  const consultation = consultationRecord(fields, recorder, documents, context, defaults);
  if (existingAudioFileId !== undefined) void consultation.generateTranscription();
  else startRecordingOnGrant(recorder, () => void consultation.generateTranscription());
  return consultation;
}

/**
 * A consultation rebuilt from its stored values: it finds its stored documents through its id and
 * makes those it lacks; it neither records nor transcribes. Throws "Context not found" when the
 * context is not held.
 */
export function restoreConsultation({ contextId, initial }: RestoreConsultationArgs): Consultation {
  const context = heldContext(contextId);
  const { audioFileId, ...stored } = initial;
  const fields = consultationFields(contextId, stored);
  const defaults = readDocumentDefaults();
  const recorder = restoredRecorder(audioFileId);
  const documents = consultationDocuments(fields, recorder, defaults, (collection) =>
    documentStore.findOne({ scopeId: fields.id }, collection),
  );
  return consultationRecord(fields, recorder, documents, context, defaults);
}
