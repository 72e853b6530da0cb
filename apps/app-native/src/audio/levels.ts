import {
  LEVEL_FLOOR,
  PEAK_INTERVAL_MS,
  SILENCE_LEVEL,
  SILENT_MESSAGES_BEFORE_MUTED,
  type Recorder,
  type SendEvent,
} from "./recorderTypes";
import { VolumeMeterMessageType, type VolumeMeterMessage } from "./worklets/protocol";

/**
 * The page side of the level meter: the recorder's volume, mute and quiet flags from the meter's
 * messages, and while recording one peak per half second.
 */
export class LevelMeter {
  /** Silent messages since creation or the last unmute; not reset by a single loud one. */
  private muteCounter = 0;
  private lastFlush = 0;
  private buffer: number[] = [];
  /** The recording's peaks so far; the buffer survives pauses. */
  readonly peaks: number[] = [];

  constructor(
    private readonly recorder: Pick<Recorder, "isQuiet" | "isMuted" | "volume">,
    private readonly send: SendEvent,
  ) {}

  /** A meter message; `recording` says whether its level counts towards the peaks. */
  handle(message: VolumeMeterMessage, recording: boolean): void {
    const { recorder } = this;
    if (message.type === VolumeMeterMessageType.THRESHOLD) {
      recorder.isQuiet = message.isQuiet;
      return;
    }
    const level = message.volumes.reduce((max, entry) => Math.max(max, entry.value), 0);
    const silent = level < SILENCE_LEVEL;
    if (silent && !recorder.isMuted) {
      this.muteCounter += 1;
      if (this.muteCounter >= SILENT_MESSAGES_BEFORE_MUTED) {
        recorder.isMuted = true;
        this.send("microphone-muted");
      }
    } else if (!silent && recorder.isMuted) {
      this.muteCounter = 0;
      recorder.isMuted = false;
      this.send("microphone-unmuted");
    }
    const volume = Math.max(level, LEVEL_FLOOR);
    recorder.volume = volume;
    if (recording) this.addLevel(volume);
  }

  /** Takes the mean of the levels since the last peak as a peak of its own. */
  flushPeaks(): void {
    if (this.buffer.length === 0) return;
    const mean = this.buffer.reduce((sum, value) => sum + value, 0) / this.buffer.length;
    this.peaks.push(Math.max(mean, LEVEL_FLOOR));
    this.lastFlush = Date.now();
    this.buffer = [];
  }

  private addLevel(level: number): void {
    this.buffer.push(level);
    if (Date.now() - this.lastFlush >= PEAK_INTERVAL_MS) this.flushPeaks();
  }
}
