// The `volume-meter` processor, on the audio rendering thread: it measures the level of each
// input channel, posts the levels every 25 ms, and tells the page when the input has been quiet
// for a long time (and when it is loud again).
import {
  VOLUME_METER_DEFAULTS,
  VOLUME_METER_PROCESSOR,
  VolumeMeterMessageType,
  type ChannelVolume,
  type ProcessorClockOptions,
  type VolumeMeterMessage,
} from "./protocol";

// The AudioWorkletGlobalScope's names (this module runs nowhere else).
declare const sampleRate: number;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
  constructor(options?: AudioWorkletNodeOptions);
}
declare function registerProcessor(
  name: string,
  processor: (new (options: AudioWorkletNodeOptions) => AudioWorkletProcessor) & {
    parameterDescriptors?: unknown[];
  },
): void;

const BLOCK_FRAMES = 128;

/** (volume, time) pairs spanning at most `spanMs` of wall-clock time. */
class LevelWindow {
  private volumes: number[] = [];
  private times: number[] = [];
  private head = 0;
  private sum = 0;

  constructor(private readonly spanMs: number) {}

  add(volume: number, now: number): void {
    this.volumes.push(volume);
    this.times.push(now);
    this.sum += volume;
    while (this.head < this.times.length && now - this.times[this.head] > this.spanMs) {
      this.sum -= this.volumes[this.head];
      this.head += 1;
    }
    // Drop the consumed front now and then rather than shifting on every block.
    if (this.head > 1024 && this.head * 2 > this.times.length) {
      this.volumes = this.volumes.slice(this.head);
      this.times = this.times.slice(this.head);
      this.head = 0;
      this.sum = this.volumes.reduce((total, value) => total + value, 0);
    }
  }

  /** Not empty, and the oldest pair is at least the span old. */
  isFull(now: number): boolean {
    return this.head < this.times.length && now - this.times[this.head] >= this.spanMs;
  }

  mean(): number {
    const count = this.times.length - this.head;
    return count === 0 ? 0 : this.sum / count;
  }

  clear(): void {
    this.volumes = [];
    this.times = [];
    this.head = 0;
    this.sum = 0;
  }
}

class VolumeMeterProcessor extends AudioWorkletProcessor {
  static get parameterDescriptors() {
    return [
      {
        name: "averaging",
        defaultValue: VOLUME_METER_DEFAULTS.averaging,
        minValue: 0,
        maxValue: 1,
        automationRate: "k-rate",
      },
    ];
  }

  private volume = 0;
  private countdown = 25;
  private readonly framesPerMessage = VOLUME_METER_DEFAULTS.messageIntervalSeconds * sampleRate;
  private quiet = false;
  private readonly quietWindow = new LevelWindow(VOLUME_METER_DEFAULTS.quietWindowMs);
  private readonly loudWindow = new LevelWindow(VOLUME_METER_DEFAULTS.loudWindowMs);
  private readonly now: () => number;

  constructor(options: AudioWorkletNodeOptions) {
    super(options);
    const clock = (options?.processorOptions as ProcessorClockOptions | undefined)?.now;
    this.now = clock ?? (() => Date.now());
  }

  process(
    inputs: Float32Array[][],
    _outputs: Float32Array[][],
    parameters: Record<string, Float32Array>,
  ): boolean {
    const averaging = parameters.averaging?.[0] ?? VOLUME_METER_DEFAULTS.averaging;
    const volumes: ChannelVolume[] = [];
    for (const samples of inputs[0] ?? []) {
      let sum = 0;
      for (const sample of samples) sum += sample * sample;
      const rms = samples.length > 0 ? Math.sqrt(sum / samples.length) : 0;
      this.volume = Math.max(rms, this.volume * averaging);
      volumes.push({ value: this.volume });
    }

    this.countdown -= BLOCK_FRAMES;
    if (this.countdown < 0) {
      this.countdown += this.framesPerMessage;
      this.post({ type: VolumeMeterMessageType.VOLUMES, volumes });
    }

    this.detectQuiet(Math.floor(this.now()));
    return true;
  }

  private detectQuiet(now: number): void {
    this.quietWindow.add(this.volume, now);
    this.loudWindow.add(this.volume, now);
    const { threshold } = VOLUME_METER_DEFAULTS;
    if (this.quiet) {
      if (this.loudWindow.isFull(now) && this.loudWindow.mean() > threshold) {
        this.quietWindow.clear();
        this.quiet = false;
        this.post({ type: VolumeMeterMessageType.THRESHOLD, isQuiet: false });
      }
    } else if (this.quietWindow.isFull(now) && this.quietWindow.mean() < threshold) {
      this.loudWindow.clear();
      this.quiet = true;
      this.post({ type: VolumeMeterMessageType.THRESHOLD, isQuiet: true });
    }
  }

  private post(message: VolumeMeterMessage): void {
    this.port.postMessage(message);
  }
}

registerProcessor(VOLUME_METER_PROCESSOR, VolumeMeterProcessor);
