// Playback's public face: the player of stored recordings and the waveforms, the listening button
// and its parts.
export { createAudioPlayer, pauseAllPlayers, useAudioPlayer } from "./audioPlayer";
export type { AudioPlayerState, AudioPlayerStatus } from "./audioPlayer";
export { resamplePeaks } from "./resamplePeaks";
export { AudioPlayer } from "./AudioPlayer";
export type { AudioPlayerProps } from "./AudioPlayer";
export { Waveform } from "./Waveform";
export type { WaveformProps } from "./Waveform";
export { LiveWaveform } from "./LiveWaveform";
export type { LiveWaveformProps } from "./LiveWaveform";
export { VolumePulse } from "./VolumePulse";
export { AudioDeviceSelect } from "./AudioDeviceSelect";
export { RecordingTime, formatRecordingTime } from "./RecordingTime";
export {
  finishFailureOf,
  ListeningButton,
  listeningStateOf,
  microphoneHelpUrl,
} from "./ListeningButton";
export type { ListeningButtonProps, ListeningState } from "./ListeningButton";
