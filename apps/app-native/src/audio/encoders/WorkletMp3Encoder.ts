import { platform, toError } from "../../platform";
import type { RecorderNode } from "../recorderEnvironment";
import { ENCODED_AUDIO_FLUSH_MS } from "../recorderTypes";
import type { Encoder, EncoderEvents, EncoderFactory } from "./Encoder";

/**
 * MP3 through the `recorder` worklet: once a second (and at every pause and at the end) the node
 * hands over the samples since the last flush and encodes them on the page.
 */
export class WorkletMp3Encoder implements Encoder {
  readonly mimeType = "audio/mpeg";
  readonly confirmsLater = false;
  private flushTimer: ReturnType<typeof setInterval> | undefined;

  constructor(
    private readonly node: RecorderNode,
    private readonly events: EncoderEvents,
  ) {}

  start(): void {
    clearInterval(this.flushTimer);
    this.flushTimer = setInterval(() => this.periodicFlush(), ENCODED_AUDIO_FLUSH_MS);
    this.node.start();
  }

  pause(): Promise<void> {
    this.end();
    return this.flush();
  }

  end(): void {
    this.node.stop();
    clearInterval(this.flushTimer);
    this.flushTimer = undefined;
  }

  finalise(): Promise<void> {
    return this.flush(true);
  }

  discard(): void {
    this.end();
    this.node.discard();
  }

  disconnect(): void {
    this.node.disconnect();
    this.node.close();
  }

  private async flush(final = false): Promise<void> {
    await this.events.checkStream();
    let bytes: Uint8Array;
    try {
      bytes = await this.node.flush(final);
    } catch (cause) {
      const error = toError(cause);
      this.events.encoded(error);
      throw error;
    }
    this.events.audio(bytes);
    this.events.encoded(null);
  }

  /** The once-a-second flush: a failure is the recorder's to act on. */
  private periodicFlush(): void {
    this.flush().catch((error: unknown) => this.events.failed(error));
  }
}

export const createWorkletMp3Encoder: EncoderFactory = async (
  environment,
  context,
  input,
  events,
) => {
  platform.logger.info("Using WASM encoder");
  const node = await environment.createRecorderNode(context);
  input.connect(node);
  return new WorkletMp3Encoder(node, events);
};
