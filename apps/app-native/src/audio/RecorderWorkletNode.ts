import { nanoid } from "nanoid";
import recorderWorkletUrl from "./worklets/RecorderWorklet?worker&url";
import { createMp3Encoder } from "./mp3/loadMp3Module";
import { MP3_BIT_RATE_KBPS, type Mp3Encoder, type Mp3EncoderSettings } from "./mp3/Mp3Encoder";
import {
  RECORDER_PROCESSOR,
  type RecorderCommand,
  type RecorderFlushReply,
  type RecorderRequest,
} from "./worklets/protocol";
import { AudioWorkletNodeBase, registerWorklet } from "./worklets/registerWorklet";

export interface RecorderWorkletNodeOptions {
  /** Makes the node's MP3 encoder; by default from the page's MP3 module. */
  createEncoder?: (settings: Mp3EncoderSettings) => Promise<Mp3Encoder>;
}

function concatBytes(parts: Uint8Array[]): Uint8Array {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

/**
 * A node of the `recorder` processor. Once a second the page asks it for the samples collected
 * since the last flush and encodes them to MP3 here, on the page.
 *
 * Nothing handed over by the processor is lost to an encoding failure: samples that could not be
 * encoded, and bytes already encoded when a final flush fails, stay with the node and lead the
 * next flush's output. A failed encoder is dropped (LAME's state after a failed call cannot be
 * trusted) and the next flush makes a new one.
 */
export class RecorderWorkletNode extends AudioWorkletNodeBase {
  static readonly WORKLET_URL: string = recorderWorkletUrl;

  static register(context: BaseAudioContext): Promise<void> {
    return registerWorklet(context, RecorderWorkletNode.WORKLET_URL);
  }

  readonly mimeType = "audio/mpeg";
  encoder: Mp3Encoder | null = null;

  private readonly sampleRate: number;
  private readonly createEncoder: (settings: Mp3EncoderSettings) => Promise<Mp3Encoder>;
  private pendingEncoder: Promise<Mp3Encoder> | null = null;
  private readonly replies = new Map<string, (samples: Float32Array) => void>();
  /** Encoding runs one flush at a time, in the order the flushes were asked for. */
  private queue: Promise<unknown> = Promise.resolve();
  private unencoded: Float32Array[] = [];
  private unsent: Uint8Array[] = [];
  /** "stop" was posted and a flush posted after it has been answered: the processor holds nothing. */
  private stopped = false;
  private drained = false;
  /** The recording was thrown away: nothing is encoded any more. */
  private discarded = false;
  /** The port is closed: the processor is asked for nothing more. */
  private closed = false;

  constructor(context: BaseAudioContext, options: RecorderWorkletNodeOptions = {}) {
    super(context, RECORDER_PROCESSOR, { numberOfInputs: 1, numberOfOutputs: 0 });
    this.sampleRate = context.sampleRate;
    this.createEncoder = options.createEncoder ?? createMp3Encoder;
    this.port.onmessage = (event: MessageEvent<RecorderFlushReply>) => {
      const resolve = this.replies.get(event.data.messageId);
      this.replies.delete(event.data.messageId);
      resolve?.(event.data.samples);
    };
    // Making the encoder takes a moment; begin now. A failure here is met again by the first flush.
    this.getEncoder().catch(() => undefined);
  }

  start(): void {
    this.stopped = false;
    this.drained = false;
    this.post("start");
  }

  stop(): void {
    this.stopped = true;
    this.drained = false;
    this.post("stop");
  }

  /** The node's MP3 encoder (context rate, mono, 16 kbit/s), made on first use. */
  getEncoder(): Promise<Mp3Encoder> {
    this.pendingEncoder ??= this.createEncoder({
      sampleRate: this.sampleRate,
      channels: 1,
      bitRate: MP3_BIT_RATE_KBPS,
    }).then(
      (encoder) => (this.encoder = encoder),
      (error: unknown) => {
        this.pendingEncoder = null;
        throw error;
      },
    );
    return this.pendingEncoder;
  }

  /** The mono samples collected since the last flush, handed over by the processor. */
  getSamples(): Promise<Float32Array> {
    if (this.closed || (this.stopped && this.drained)) return Promise.resolve(new Float32Array(0));
    const messageId = nanoid();
    const afterStop = this.stopped;
    return new Promise((resolve) => {
      this.replies.set(messageId, (samples) => {
        if (afterStop && this.stopped) this.drained = true;
        resolve(samples);
      });
      this.post("flush", messageId);
    });
  }

  /** The MP3 bytes of the samples since the last flush; when final, also the encoder's last bytes. */
  flush(final = false): Promise<Uint8Array> {
    // Asked for now, so that overlapping flushes take their samples in order.
    const samples = this.getSamples();
    const encoded = this.queue.then(async () => {
      const piece = await samples;
      if (this.discarded) return new Uint8Array(0);
      if (piece.length > 0) this.unencoded.push(piece);
      return this.encode(await this.getEncoder(), final);
    });
    this.queue = encoded.catch(() => undefined);
    return encoded;
  }

  finalise(): Promise<Uint8Array> {
    return this.flush(true);
  }

  /**
   * Lets go of the MP3 encoder and of the audio not yet handed over, for good: a flush still in
   * flight, or asked for later, yields nothing and makes no new encoder. The web view keeps a node
   * as long as its context, and the pool's contexts live as long as the page: an encoder left
   * here would stay with every recording thrown away.
   */
  discard(): void {
    this.discarded = true;
    this.stop();
    this.dropEncoder();
    this.unencoded = [];
    this.unsent = [];
  }

  /**
   * Closes the port, whose listener would otherwise keep this node, and through it its context,
   * alive for the page's life. What was handed over may still be encoded; a flush still waiting
   * for the processor, which can no longer answer, gets no samples.
   */
  close(): void {
    this.closed = true;
    this.port.onmessage = null;
    this.port.close();
    for (const resolve of this.replies.values()) resolve(new Float32Array(0));
    this.replies.clear();
  }

  /** Samples taken from the processor and not yet encoded (after a failure). */
  get unencodedFrames(): number {
    return this.unencoded.reduce((sum, piece) => sum + piece.length, 0);
  }

  private encode(encoder: Mp3Encoder, final: boolean): Uint8Array {
    try {
      if (this.unencoded.length > 0) {
        this.unsent.push(encoder.encode(this.unencoded));
        this.unencoded = [];
      }
      if (final) {
        this.unsent.push(encoder.flush());
        this.dropEncoder();
      }
    } catch (error) {
      this.dropEncoder();
      throw error;
    }
    const bytes = concatBytes(this.unsent);
    this.unsent = [];
    return bytes;
  }

  private dropEncoder(): void {
    try {
      this.encoder?.free();
    } catch {
      // A broken instance is dropped all the same.
    }
    this.encoder = null;
    this.pendingEncoder = null;
  }

  private post(command: RecorderCommand, messageId: string = nanoid()): void {
    if (this.closed) return;
    const request: RecorderRequest = { messageId, command };
    this.port.postMessage(request);
  }
}
