// A dictation: records the clinician alone, has it transcribed and puts the transcript's plain
// text on the clipboard.
import { proxy } from "valtio/vanilla";
import { RecorderStatus } from "../audio";
import { platform } from "../platform";
import { userSettings } from "../session";
import { actionRunner } from "./actionRunner";
import { recordId } from "./artifact";
import { documentStore } from "./documentStore";
import { editorPlainText } from "./plainText";
import { makeRecorder } from "./recorderFactory";
import { startRecordingOnGrant, titleTime } from "./recording";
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
  initial?: DictationInitial;
}

export function createDictation({ contextId, initial }: CreateDictationArgs): Dictation {
  const { audioFileId: storedAudioFileId, ...stored } = initial ?? {};
  const now = new Date();
  const base = {
    id: recordId("DCT"),
    contextId,
    createdAt: now,
    status: DictationStatus.RECORDING as DictationStatus,
    title: `Dictation: ${titleTime(now)}`,
    ...stored,
  };

  // A restored dictation neither records nor transcribes: its recorder never opens the
  // microphone, whether or not its audio is still stored.
  const restoredId = initial?.id;
  const recorder = makeRecorder({
    useNativeEncoder: userSettings.useNativeAudioEncoder,
    audioFileId: storedAudioFileId ?? undefined,
    ...(restoredId !== undefined && { finished: true }),
  });

  const transcription: Transcription =
    (restoredId === undefined
      ? undefined
      : documentStore.findOne({ scopeId: restoredId }, "transcriptions")) ??
    actionRunner.run("create", "transcription", "chat", {
      contextId,
      scopeId: base.id,
      type: ArtifactType.DICTATION_TRANSCRIPT,
      source: recorder,
    });

  const dictation: Dictation = proxy<Dictation>({
    ...base,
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
    generateTranscription,
  });

  function generateTranscription(): Promise<void> {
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

  // A restored dictation neither records nor transcribes.
  if (restoredId === undefined) {
    startRecordingOnGrant(recorder, () => void generateTranscription());
  }
  return dictation;
}
