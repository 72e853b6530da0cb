// Where consultations and dictations get their recorders: the audio area's, unless a test gives
// its own.
import { createRecorder, type CreateRecorderOptions, type Recorder } from "../audio";
import { userSettings } from "../session";

export type RecorderFactory = (options: CreateRecorderOptions) => Recorder;

let recorderFactory: RecorderFactory | undefined;

/** Test seam: recorders come from `factory` until it is set back to undefined. */
export function setRecorderFactory(factory: RecorderFactory | undefined): void {
  recorderFactory = factory;
}

const makeRecorder = (options: CreateRecorderOptions): Recorder =>
  (recorderFactory ?? createRecorder)(options);

/** The recorder of a new consultation or dictation, with the audio already stored if any. */
export const newRecorder = (audioFileId: string | undefined): Recorder =>
  makeRecorder({ useNativeEncoder: userSettings.useNativeAudioEncoder, audioFileId });

/**
 * The recorder of a restored consultation or dictation, which neither records nor transcribes:
 * finished from the start, it never opens the microphone, whether or not its audio is still
 * stored.
 */
export const restoredRecorder = (audioFileId: string | null | undefined): Recorder =>
  makeRecorder({
    useNativeEncoder: userSettings.useNativeAudioEncoder,
    audioFileId: audioFileId ?? undefined,
    finished: true,
  });
