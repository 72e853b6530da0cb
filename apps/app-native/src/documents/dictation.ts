// A dictation: records the clinician alone, has it transcribed and puts the transcript's plain
// text on the clipboard. A new one is made with its transcript and starts by itself; a restored
// one is rebuilt from its stored values and only finds its transcript.
import { proxy } from "valtio/vanilla";
import { RecorderStatus, type Recorder } from "../audio";
import { platform } from "../platform";
import { recordId } from "./artifact";
import { documentStore } from "./documentStore";
import { editorPlainText } from "./plainText";
import { newRecorder, restoredRecorder } from "./recorderFactory";
import { startRecordingOnGrant, titleTime } from "./recording";
import { newTranscription } from "./records";
import { TranscriptionFailure, transcriptionFailureOf } from "./transcriptionFailure";
import { ArtifactType, DictationStatus, type Dictation, type Transcription } from "./types";

/** From this much recorded time a dictation can be finished. */
export const dictationMinimumSeconds = 3;

/** Stored values of a restored dictation. */
export interface DictationInitial {
  id?: string;
  createdAt?: Date;
  status?: DictationStatus;
  title?: string;
  audioFileId?: string | null;
}

export interface CreateDictationArgs {
  contextId: string;
}

export interface RestoreDictationArgs {
  contextId: string;
  initial: DictationInitial;
}

type DictationFields = Pick<Dictation, "id" | "contextId" | "createdAt" | "status" | "title">;

/** A new id and time, recording, titled with the time; then the given values over them. */
function dictationFields(
  contextId: string,
  values: Omit<DictationInitial, "audioFileId"> = {},
): DictationFields {
  const now = new Date();
  return {
    id: recordId("DCT"),
    contextId,
    createdAt: now,
    status: DictationStatus.RECORDING,
    title: `Dictation: ${titleTime(now)}`,
    ...values,
  };
}

/** A new transcript, selected in the dictation's context. */
const newDictationTranscript = ({ id, contextId }: DictationFields, recorder: Recorder) =>
  newTranscription({
    contextId,
    scopeId: id,
    type: ArtifactType.DICTATION_TRANSCRIPT,
    source: recorder,
  });

/** The live record: its fields and transcript, the values derived from them, its operation. */
function dictationRecord(
  fields: DictationFields,
  recorder: Recorder,
  transcription: Transcription,
): Dictation {
  const dictation: Dictation = proxy<Dictation>({
    ...fields,
    recorder,
    transcription,
    copyFailed: false,
    get wordCount(): number | undefined {
      return this.transcription.result?.wordCount;
    },
    get canFinish(): boolean {
      return (
        this.recorder.status === RecorderStatus.STOPPED &&
        this.recorder.durationSeconds >= dictationMinimumSeconds
      );
    },
    generateTranscription: () => generateTranscription(dictation),
  });
  return dictation;
}

function generateTranscription(dictation: Dictation): Promise<void> {
  return dictation.transcription.generate({
    onStart: () => {
      dictation.status = DictationStatus.TRANSCRIBING;
    },
    onSuccess: async (result) => {
      // The transcript is in either way; a failed copy is told on the card, not left pending.
      try {
        await platform.clipboard.writeText(await editorPlainText(result.transcript ?? ""));
        dictation.copyFailed = false;
      } catch (failure) {
        platform.logger.error(failure);
        dictation.copyFailed = true;
      }
      dictation.status = DictationStatus.COMPLETED;
    },
    onError: (error) => {
      platform.logger.error(error);
      // Any other failure leaves it transcribing: the document keeps the error, and the
      // recording can be sent again.
      if (transcriptionFailureOf(error) === TranscriptionFailure.NO_SPEECH) {
        dictation.status = DictationStatus.NO_SPEECH_DETECTED;
      }
    },
  });
}

/**
 * A new dictation with its new transcript: it starts recording once the microphone is granted,
 * and is transcribed when the recording is finished.
 */
export function createDictation({ contextId }: CreateDictationArgs): Dictation {
  const fields = dictationFields(contextId);
  const recorder = newRecorder(undefined);
  const dictation = dictationRecord(fields, recorder, newDictationTranscript(fields, recorder));
  startRecordingOnGrant(recorder, () => void dictation.generateTranscription());
  return dictation;
}

/**
 * A dictation rebuilt from its stored values: it finds its stored transcript through its id, or
 * makes one; it neither records nor transcribes, so its recorder never opens the microphone,
 * whether or not its audio is still stored.
 */
export function restoreDictation({ contextId, initial }: RestoreDictationArgs): Dictation {
  const { audioFileId, ...stored } = initial;
  const fields = dictationFields(contextId, stored);
  const recorder = restoredRecorder(audioFileId);
  const transcription =
    documentStore.findOne({ scopeId: fields.id }, "transcriptions") ??
    newDictationTranscript(fields, recorder);
  return dictationRecord(fields, recorder, transcription);
}
