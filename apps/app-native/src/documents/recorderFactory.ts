// Where consultations and dictations get their recorders: the audio area's, unless a test gives
// its own.
import { createRecorder, type CreateRecorderOptions, type Recorder } from "../audio";

export type RecorderFactory = (options: CreateRecorderOptions) => Recorder;

let recorderFactory: RecorderFactory | undefined;

/** Test seam: recorders come from `factory` until it is set back to undefined. */
export function setRecorderFactory(factory: RecorderFactory | undefined): void {
  recorderFactory = factory;
}

export function makeRecorder(options: CreateRecorderOptions): Recorder {
  return (recorderFactory ?? createRecorder)(options);
}
