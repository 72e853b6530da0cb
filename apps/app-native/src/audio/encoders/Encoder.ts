// The recorder's one seam between its status machine and the way its audio is encoded: the MP3
// worklet (WorkletMp3Encoder) or the web view's media recorder (MediaRecorderEncoder).
import type { RecorderEnvironment } from "../recorderEnvironment";

/** What an encoder tells the recorder that owns it. */
export interface EncoderEvents {
  /** Recording has begun or resumed (only from an encoder that `confirmsLater`). */
  started(): void;
  /** Recording has paused or stopped (only from an encoder that `confirmsLater`). */
  stopped(): void;
  /** Before each piece of audio is handed over: the recorder makes sure its stream still lives. */
  checkStream(): Promise<void>;
  /** A piece of encoded audio, in recording order. */
  audio(part: Blob | Uint8Array): void;
  /** The outcome of the last encoding: its failure, or null once encoding works. */
  encoded(error: Error | null): void;
  /** An encoding the encoder ran on its own schedule failed (already on `encoded`). */
  failed(error: unknown): void;
}

export interface Encoder {
  /** The type of the recording's blob. */
  readonly mimeType: string;
  /**
   * False when `start` and `pause` take effect as they are called (the recorder moves on at once);
   * true when the encoder confirms them later with `started` and `stopped`, a pause passing
   * through STOPPING.
   */
  readonly confirmsLater: boolean;
  /** Begins or resumes encoding what reaches the encoder's input. */
  start(): void;
  /** Pauses; resolves once the audio so far has been handed over (or has failed to encode). */
  pause(): Promise<void>;
  /** Ends encoding for good; the encoder says nothing more on its own. */
  end(): void;
  /** Hands over the last audio; after a failure it may be called again. */
  finalise(): Promise<void>;
  /** The recording is thrown away: lets go of whatever is held for encoding it. */
  discard(): void;
  /** Takes the encoder's nodes out of the audio graph for good: their context is about to close. */
  disconnect(): void;
}

/** Makes an encoder fed by `input` in `context`. */
export type EncoderFactory = (
  environment: RecorderEnvironment,
  context: AudioContext,
  input: AudioNode,
  events: EncoderEvents,
) => Promise<Encoder>;
