// A consultation: records the clinician and patient, has the recording transcribed, then offers a
// summary, a letter and suggested codes.
import { proxy } from "valtio/vanilla";
import { subscribeKey } from "valtio/vanilla/utils";
import { RecorderStatus } from "../audio";
import { platform, type EhrLaunchToken } from "../platform";
import { userSettings } from "../session";
import { actionRunner } from "./actionRunner";
import { recordId } from "./artifact";
import { documentStore } from "./documentStore";
import { makeRecorder } from "./recorderFactory";
import { startRecordingOnGrant, titleTime } from "./recording";
import { TranscriptionFailure, transcriptionFailureOf } from "./transcriptionFailure";
import {
  ArtifactType,
  ConsultationStatus,
  type CodesSuggestion,
  type Consultation,
  type Context,
  type ConsultationMetadata,
  type Letter,
  type Summary,
  type Transcription,
} from "./types";

/** Below this much recorded time a consultation can be cancelled; from it, finished. */
export const consultationMinimumSeconds = 10;

/** Stored values of a restored consultation (or only `metadata`, for an EHR launch). */
export interface ConsultationInitial {
  id?: string;
  createdAt?: Date;
  status?: ConsultationStatus;
  metadata?: ConsultationMetadata;
  audioFileId?: string | null;
  /** A launch's patient and token, kept with the consultation (never stored). */
  ehrLaunch?: EhrLaunchToken;
}

export interface CreateConsultationArgs {
  contextId: string;
  existingAudioFileId?: string;
  initial?: ConsultationInitial;
}

const logFailure = (failure: unknown): void => platform.logger.error(failure);

export function createConsultation({
  contextId,
  existingAudioFileId,
  initial,
}: CreateConsultationArgs): Consultation {
  const heldContext = documentStore.findOne({ id: contextId }, "contexts");
  if (!heldContext) throw new Error("Context not found");
  const context: Context = heldContext;

  const { audioFileId: storedAudioFileId, ...stored } = initial ?? {};
  const base = {
    id: recordId("CST"),
    contextId,
    createdAt: new Date(),
    status: ConsultationStatus.RECORDING as ConsultationStatus,
    metadata: {} as ConsultationMetadata,
    ...stored,
  };
  const { id } = base;

  // Read once: the documents made now, and the summary started after the transcription, keep
  // these even when the settings change later.
  const summaryTemplateId = userSettings.summaryTemplateId;
  const letterTemplateId = userSettings.letterTemplateId;
  const codeSystemId = userSettings.codeSystemId;

  // Only a restored consultation has an id of its own: it neither records nor transcribes, so
  // its recorder never opens the microphone, whether or not its audio is still stored.
  const restoredId = initial?.id;
  const recorder = makeRecorder({
    useNativeEncoder: userSettings.useNativeAudioEncoder,
    audioFileId: storedAudioFileId ?? existingAudioFileId,
    ...(restoredId !== undefined && { finished: true }),
  });

  // Only a restored consultation finds documents of its own.
  const restored = <C extends "transcriptions" | "summaries" | "letters" | "codesSuggestions">(
    collection: C,
  ) =>
    restoredId === undefined
      ? undefined
      : documentStore.findOne({ scopeId: restoredId }, collection);
  const transcription: Transcription =
    restored("transcriptions") ??
    actionRunner.run("create", "transcription", "chat", {
      contextId,
      scopeId: id,
      type: ArtifactType.CONSULTATION_TRANSCRIPT,
      source: recorder,
    });
  const summary: Summary =
    restored("summaries") ??
    actionRunner.run("create", "summary", "chat", {
      contextId,
      key: summaryTemplateId,
      scopeId: id,
      type: ArtifactType.CONSULTATION_SUMMARY,
      source: { consultationMetadata: base.metadata, transcription },
    });
  const letter: Letter =
    restored("letters") ??
    actionRunner.run("create", "letter", "chat", {
      contextId,
      key: letterTemplateId,
      scopeId: id,
      type: ArtifactType.CONSULTATION_LETTER,
      source: { consultationMetadata: base.metadata, summaryStore: summary },
    });
  const codesSuggestion: CodesSuggestion =
    restored("codesSuggestions") ??
    actionRunner.run("create", "codesSuggestion", "chat", {
      contextId,
      key: codeSystemId,
      scopeId: id,
      type: ArtifactType.CONSULTATION_CODES,
      source: summary,
    });

  const consultation: Consultation = proxy<Consultation>({
    ...base,
    recorder,
    transcription,
    summary,
    letter,
    codesSuggestion,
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
    cancel,
    generateTranscription,
    generateSummary,
    generateLetter,
    generateCodesSuggestion,
    generateArtifact,
    setMetadata,
  });

  const setGenerating = () => {
    consultation.status = ConsultationStatus.GENERATING;
  };

  function cancel(): void {
    if (!consultation.canCancel) return;
    consultation.recorder.finish(true).catch(logFailure);
    consultation.status = ConsultationStatus.CANCELLED;
    documentStore.remove({ id: consultation.id }, "consultations");
  }

  function generateTranscription(): Promise<void> {
    return consultation.transcription.generate({
      onStart: () => {
        consultation.status = ConsultationStatus.TRANSCRIBING;
      },
      onSuccess: () => {
        void generateSummary(summaryTemplateId);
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

  function generateSummary(templateId?: string): Promise<void> {
    if (consultation.transcription.result === undefined) return Promise.resolve();
    const match = templateId === undefined ? { scopeId: id } : { scopeId: id, key: templateId };
    const next =
      documentStore.findOne(match, "summaries") ??
      actionRunner.run("create", "summary", "chat", {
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
      void next.generate({ onStart: setGenerating, onError: logFailure });
    }
    return Promise.resolve();
  }

  /**
   * The letter or code suggestion to show: this consultation's one made with `key` when a key is
   * given, else the context's selected one.
   */
  function heldDocument<C extends "letters" | "codesSuggestions">(
    collection: C,
    key: string | undefined,
    selectedId: string | undefined,
  ) {
    if (key !== undefined) return documentStore.findOne({ scopeId: id, key }, collection);
    return selectedId === undefined
      ? undefined
      : documentStore.findOne({ id: selectedId }, collection);
  }

  function generateIfStale(document: Letter | CodesSuggestion): void {
    if (document.result === undefined || document.isOutdated) {
      void document.generate({ onStart: setGenerating, onError: logFailure });
    }
  }

  function generateLetter(templateId?: string): Promise<void> {
    const next =
      heldDocument("letters", templateId, context.selectedLetterId) ??
      actionRunner.run("create", "letter", "chat", {
        contextId,
        scopeId: id,
        key: templateId,
        type: ArtifactType.CONSULTATION_LETTER,
        source: { consultationMetadata: consultation.metadata, summaryStore: consultation.summary },
      });
    consultation.letter = next;
    context.selectedLetterId = next.id;
    generateIfStale(next);
    return Promise.resolve();
  }

  function generateCodesSuggestion(codingSystem?: string): Promise<void> {
    const next =
      heldDocument("codesSuggestions", codingSystem, context.selectedCodesSuggestionId) ??
      actionRunner.run("create", "codesSuggestion", "chat", {
        contextId,
        scopeId: id,
        key: codingSystem,
        type: ArtifactType.CONSULTATION_CODES,
        source: consultation.summary,
      });
    consultation.codesSuggestion = next;
    context.selectedCodesSuggestionId = next.id;
    generateIfStale(next);
    return Promise.resolve();
  }

  function generateArtifact(type: ArtifactType, key?: string): Promise<void> {
    switch (type) {
      case ArtifactType.CONSULTATION_SUMMARY:
        return generateSummary(key);
      case ArtifactType.CONSULTATION_LETTER:
        return generateLetter(key);
      case ArtifactType.CONSULTATION_CODES:
        return generateCodesSuggestion(key);
      default:
        return Promise.resolve();
    }
  }

  function setMetadata(metadata: Partial<ConsultationMetadata>): void {
    const next = { ...consultation.metadata, ...metadata };
    consultation.metadata = next;
    consultation.summary.source = { ...consultation.summary.source, consultationMetadata: next };
    // A new source marks the letter outdated.
    consultation.letter.source = { ...consultation.letter.source, consultationMetadata: next };
  }

  // Another summary taking the current one's place: the letter and the codes follow it (and
  // become outdated, ready once it has a result).
  subscribeKey(consultation, "summary", (current) => {
    consultation.letter.source = {
      consultationMetadata: consultation.metadata,
      summaryStore: current,
    };
    consultation.codesSuggestion.source = current;
  });

  if (existingAudioFileId !== undefined) {
    void generateTranscription();
  } else if (restoredId === undefined) {
    // A restored consultation neither records nor transcribes.
    startRecordingOnGrant(recorder, () => void generateTranscription());
  }
  return consultation;
}
