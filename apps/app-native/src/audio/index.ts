// The audio area's public face: microphone capture and level metering (the recorder), the audio
// worklets and their nodes, MP3 encoding, the audio contexts, and the audio store.

export { createRecorder } from "./recorder";
export {
  AUDIO_RECORDER_DEVICE_ID_KEY,
  MicrophoneAccessStatus,
  RecorderMessages,
  RecorderStatus,
} from "./recorderTypes";
export type {
  AudioInputDevice,
  CreateRecorderOptions,
  Recorder,
  RecorderErrors,
} from "./recorderTypes";
export type { RecorderEnvironment } from "./recorderEnvironment";
export { createElapsedTimer } from "./elapsedTimer";
export type { ElapsedTimer, ElapsedTimerOptions } from "./elapsedTimer";

export { AudioStorage, audioStorage, DATA_CACHE_MS } from "./AudioStorage";
export type {
  AudioMetadata,
  AudioMetadataFields,
  AudioStorageOptions,
  OtherRetention,
} from "./AudioStorage";

export { AudioContextPool, AUDIO_SAMPLE_RATE, getAudioContextPool } from "./AudioContextPool";
export type { AudioContextPoolOptions } from "./AudioContextPool";
export { RecorderWorkletNode } from "./RecorderWorkletNode";
export { VolumeMeterWorkletNode } from "./VolumeMeterWorkletNode";
export { VolumeMeterMessageType } from "./worklets/protocol";
export type { VolumeMeterMessage } from "./worklets/protocol";
export { Mp3Encoder } from "./mp3/Mp3Encoder";
export { createMp3Encoder, loadMp3Module } from "./mp3/loadMp3Module";
