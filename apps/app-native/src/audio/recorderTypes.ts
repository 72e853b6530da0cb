// What a recorder is, as the screens and the engine see it: its statuses, fields, operations and
// the texts of the errors it raises. Shared by the recorder and the pieces it is made of.
import type { MicrophoneAccessError } from "../platform";

/** Screens compare statuses by value: the order matters. */
export const RecorderStatus = {
  STARTING: 0,
  STARTED: 1,
  STOPPING: 2,
  STOPPED: 3,
  CANCELLED: 4,
  FINISHING: 5,
  FINISHED: 6,
} as const;
export type RecorderStatus = (typeof RecorderStatus)[keyof typeof RecorderStatus];

export const MicrophoneAccessStatus = {
  PENDING: 0,
  GRANTED: 1,
  DENIED: 2,
} as const;
export type MicrophoneAccessStatus =
  (typeof MicrophoneAccessStatus)[keyof typeof MicrophoneAccessStatus];

/** The messages of the `MicrophoneAccessError`s the recorder raises. */
export const RecorderMessages = {
  MICROPHONE_ACCESS_BLOCKED:
    "Microphone access is blocked. Please grant MARVEK microphone access in your system settings then try again.",
  AUDIO_STREAM_LOST: "The audio stream was lost. Please check your recording device and try again.",
} as const;

export const AUDIO_RECORDER_DEVICE_ID_KEY = "audio-recorder-device-id";
export const ENCODED_AUDIO_FLUSH_MS = 1000;
export const MEDIA_RECORDER_BITS_PER_SECOND = 16000;
export const MEDIA_RECORDER_SLICE_MS = 1000;
export const PEAK_INTERVAL_MS = 500;
export const LEVEL_FLOOR = 0.0001;
export const SILENCE_LEVEL = 0.00001;
export const SILENT_MESSAGES_BEFORE_MUTED = 20;

/** A usable microphone, as a plain record (the browser's device objects stay out of the store). */
export interface AudioInputDevice {
  deviceId: string;
  groupId: string;
  kind: "audioinput";
  label: string;
}

export interface RecorderErrors {
  /** The last microphone error: access refused, or the stream lost while recording. */
  microphoneAccess: MicrophoneAccessError | null;
  /** The last MP3 encoding failure; the recording was stopped and its samples kept. */
  encoding: Error | null;
  /** The last failure to store the finished recording; `finish` may be tried again. */
  storage: Error | null;
}

export interface Recorder {
  status: RecorderStatus;
  microphoneAccessStatus: MicrophoneAccessStatus;
  errors: RecorderErrors;
  audioFileId: string | null;
  audioPeaks: Float32Array | null;
  durationSeconds: number;
  volume: number;
  isMuted: boolean;
  isQuiet: boolean;
  /**
   * The audio context waits for the user's first click or key press before it may run (a web view
   * may not start audio without one): until then nothing is recorded.
   */
  awaitingGesture: boolean;
  deviceList: AudioInputDevice[];
  deviceId: string | null;
  readonly device: AudioInputDevice | null;
  setDeviceId(deviceId: string): Promise<void>;
  refreshDeviceList(): Promise<void>;
  retryMicrophoneAccess(): void;
  start(): Promise<void>;
  stop(): Promise<void>;
  finish(cancel?: boolean): Promise<void>;
}

export interface CreateRecorderOptions {
  /** true: the web view's media recorder; false: the recorder worklet and the MP3 encoder. */
  useNativeEncoder?: boolean;
  /** A stored recording: the recorder stands for it and never opens the microphone. */
  audioFileId?: string;
  /**
   * The recording was made before (a record brought back from storage) and its audio may be
   * gone: without `audioFileId` the recorder stands for no audio, FINISHED, and never opens the
   * microphone either.
   */
  finished?: boolean;
}

/** Sends one analytics action. */
export type SendEvent = (name: "microphone-muted" | "microphone-unmuted") => void;

/**
 * For failures that are already on the recorder (`errors`) or in the log where they happened; a
 * caller that does not wait for them need not see them twice.
 */
export const alreadyReported = (): void => undefined;
