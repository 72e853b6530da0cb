// The `recorder` processor, on the audio rendering thread: while recording it appends the mean of
// the first input's channels, frame by frame, to a buffer; "flush" hands the buffer to the page
// (transferred, not copied) and starts a new one. It never ends by itself.
import { RECORDER_PROCESSOR, type RecorderFlushReply, type RecorderRequest } from "./protocol";

// The AudioWorkletGlobalScope's names (this module runs nowhere else).
declare const sampleRate: number;
declare class AudioWorkletProcessor {
  readonly port: MessagePort;
  constructor(options?: AudioWorkletNodeOptions);
}
declare function registerProcessor(
  name: string,
  processor: new (options: AudioWorkletNodeOptions) => AudioWorkletProcessor,
): void;

/** Room for two seconds: the page flushes every second, so the buffer never has to grow. */
const BUFFER_SECONDS = 2;

class RecorderProcessor extends AudioWorkletProcessor {
  private recording = false;
  private readonly capacity = Math.ceil(sampleRate * BUFFER_SECONDS);
  private buffer = new Float32Array(this.capacity);
  private length = 0;

  constructor(options: AudioWorkletNodeOptions) {
    super(options);
    this.port.onmessage = (event: MessageEvent<RecorderRequest>) => this.receive(event.data);
  }

  process(inputs: Float32Array[][]): boolean {
    const channels = inputs[0];
    if (!this.recording || !channels || channels.length === 0) return true;
    const frames = channels[0].length;
    this.reserve(frames);
    const out = this.buffer;
    const at = this.length;
    if (channels.length === 1) {
      out.set(channels[0], at);
    } else {
      const count = channels.length;
      for (let frame = 0; frame < frames; frame++) {
        let sum = 0;
        for (let channel = 0; channel < count; channel++) sum += channels[channel][frame];
        out[at + frame] = sum / count;
      }
    }
    this.length += frames;
    return true;
  }

  private receive(request: RecorderRequest): void {
    switch (request.command) {
      case "start":
        this.recording = true;
        break;
      case "stop":
        this.recording = false;
        break;
      case "flush":
        this.flush(request);
        break;
    }
  }

  private flush(request: RecorderRequest): void {
    if (this.length === 0) {
      const reply: RecorderFlushReply = {
        ...request,
        command: "flush",
        samples: new Float32Array(0),
      };
      this.port.postMessage(reply);
      return;
    }
    const full = this.buffer;
    const reply: RecorderFlushReply = {
      ...request,
      command: "flush",
      samples: full.subarray(0, this.length),
    };
    this.buffer = new Float32Array(this.capacity);
    this.length = 0;
    this.port.postMessage(reply, [full.buffer]);
  }

  /** Only when the page has not flushed for longer than the buffer holds. */
  private reserve(frames: number): void {
    if (this.length + frames <= this.buffer.length) return;
    const larger = new Float32Array(Math.max(this.buffer.length * 2, this.length + frames));
    larger.set(this.buffer.subarray(0, this.length));
    this.buffer = larger;
  }
}

registerProcessor(RECORDER_PROCESSOR, RecorderProcessor);
