// What a recorder reaches in the web view, behind one record so that tests can give their own.
import { getAudioContextPool, type AudioContextPool } from "./AudioContextPool";
import { audioStorage, type AudioStorage } from "./AudioStorage";
import { RecorderWorkletNode } from "./RecorderWorkletNode";
import { VolumeMeterWorkletNode } from "./VolumeMeterWorkletNode";
import { VOLUME_METER_DEFAULTS } from "./worklets/protocol";

/** The page side of the `recorder` processor as the recorder uses it. */
export interface RecorderNode extends AudioNode {
  readonly mimeType: string;
  start(): void;
  stop(): void;
  flush(final?: boolean): Promise<Uint8Array>;
  /** Lets go of the encoder and the audio it holds; later flushes yield nothing. */
  discard(): void;
  /**
   * Ends the talk with the processor for good (its context is closing): what the processor
   * handed over may still be encoded, and a later flush asks it for nothing more.
   */
  close(): void;
}

/** The page side of the `volume-meter` processor. */
export interface VolumeMeterNode extends AudioNode {
  readonly port: MessagePort;
}

export interface RecorderEnvironment {
  mediaDevices: Pick<MediaDevices, "getUserMedia" | "enumerateDevices">;
  contextPool: Pick<AudioContextPool, "checkout" | "retire">;
  createVolumeMeterNode(context: AudioContext): Promise<VolumeMeterNode>;
  createRecorderNode(context: AudioContext): Promise<RecorderNode>;
  createMediaRecorder(stream: MediaStream, options: MediaRecorderOptions): MediaRecorder;
  storage: Pick<AudioStorage, "insert" | "get">;
  localStorage: Pick<Storage, "getItem" | "setItem" | "removeItem">;
}

export function webViewRecorderEnvironment(): RecorderEnvironment {
  return {
    mediaDevices: navigator.mediaDevices,
    contextPool: getAudioContextPool(),
    async createVolumeMeterNode(context) {
      await VolumeMeterWorkletNode.register(context);
      return new VolumeMeterWorkletNode(context, { averaging: VOLUME_METER_DEFAULTS.averaging });
    },
    async createRecorderNode(context) {
      await RecorderWorkletNode.register(context);
      return new RecorderWorkletNode(context);
    },
    createMediaRecorder: (stream, options) => new MediaRecorder(stream, options),
    storage: audioStorage,
    localStorage: window.localStorage,
  };
}
