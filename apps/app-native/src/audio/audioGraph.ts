import { platform } from "../platform";
import type { Encoder, EncoderEvents, EncoderFactory } from "./encoders/Encoder";
import type { RecorderEnvironment, VolumeMeterNode } from "./recorderEnvironment";
import type { VolumeMeterMessage } from "./worklets/protocol";

export interface AudioGraphHandlers {
  /** A message of the level meter. */
  level(message: VolumeMeterMessage): void;
  /** The context has closed. */
  closed(): void;
  /** The context waits for the user's first gesture before it may run (true), or no longer (false). */
  waitingForGesture(waiting: boolean): void;
}

/**
 * A recorder's audio graph in a context checked out of the pool: microphone source → compressor
 * → meter, and compressor → the encoder's input. Nothing goes to the speakers.
 */
export class AudioGraph {
  private constructor(
    private readonly environment: RecorderEnvironment,
    readonly context: AudioContext,
    private readonly compressor: DynamicsCompressorNode,
    private readonly meter: VolumeMeterNode,
    readonly encoder: Encoder,
  ) {}

  static async build(
    environment: RecorderEnvironment,
    makeEncoder: EncoderFactory,
    handlers: AudioGraphHandlers,
    events: EncoderEvents,
  ): Promise<AudioGraph> {
    platform.logger.info("Creating audio context");
    const context = await environment.contextPool.checkout((waiting) =>
      handlers.waitingForGesture(waiting),
    );
    const made: AudioNode[] = [];
    try {
      const meter = await environment.createVolumeMeterNode(context);
      made.push(meter);
      const compressor = context.createDynamicsCompressor();
      made.push(compressor);
      compressor.connect(meter);
      const encoder = await makeEncoder(environment, context, compressor, events);
      meter.port.onmessage = (event: MessageEvent<VolumeMeterMessage>) =>
        handlers.level(event.data);
      context.onstatechange = () => {
        if (context.state === "closed") handlers.closed();
      };
      return new AudioGraph(environment, context, compressor, meter, encoder);
    } catch (error) {
      for (const node of made) node.disconnect();
      environment.contextPool.retire(context);
      throw error;
    }
  }

  get isClosed(): boolean {
    return this.context.state === "closed";
  }

  /** Feeds a microphone stream into the graph through a source node of its own. */
  feed(stream: MediaStream): AudioNode {
    const source = this.context.createMediaStreamSource(stream);
    source.connect(this.compressor);
    return source;
  }

  /**
   * Takes the graph apart and closes its context, the pool making a fresh one in its place: the
   * nodes made in a context, a microphone's capture among them, last as long as it does. The
   * encoder stays, for a final encoding tried again.
   */
  release(): void {
    this.compressor.disconnect();
    this.encoder.disconnect();
    this.meter.disconnect();
    this.meter.port.onmessage = null;
    this.meter.port.close();
    this.context.onstatechange = null;
    this.environment.contextPool.retire(this.context);
  }
}
