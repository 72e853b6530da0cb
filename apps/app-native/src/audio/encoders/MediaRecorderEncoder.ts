import { platform } from "../../platform";
import {
  MEDIA_RECORDER_BITS_PER_SECOND,
  MEDIA_RECORDER_SLICE_MS,
  alreadyReported,
} from "../recorderTypes";
import type { Encoder, EncoderEvents, EncoderFactory } from "./Encoder";

/**
 * The web view's own media recorder on a stream of the graph, in the web view's default format.
 * It confirms start, resume, pause and stop with events, and hands over a slice every second.
 */
export class MediaRecorderEncoder implements Encoder {
  readonly confirmsLater = true;

  constructor(
    private readonly media: MediaRecorder,
    private readonly destination: MediaStreamAudioDestinationNode,
    events: EncoderEvents,
  ) {
    media.onstart = () => events.started();
    media.onresume = () => events.started();
    media.onpause = () => events.stopped();
    media.onstop = () => events.stopped();
    media.ondataavailable = ({ data }: BlobEvent) => {
      if (data.size === 0) return;
      void events.checkStream().catch(alreadyReported);
      events.audio(data);
    };
  }

  get mimeType(): string {
    return this.media.mimeType || "audio/*";
  }

  start(): void {
    if (this.media.state === "inactive") this.media.start(MEDIA_RECORDER_SLICE_MS);
    else if (this.media.state === "paused") this.media.resume();
  }

  pause(): Promise<void> {
    this.media.requestData();
    this.media.pause();
    return Promise.resolve();
  }

  /** The pause before has already delivered every slice: what comes after is not listened to. */
  end(): void {
    const media = this.media;
    media.onstart = media.onresume = media.onpause = media.onstop = null;
    media.ondataavailable = null;
    if (media.state !== "inactive") {
      media.requestData();
      media.stop();
    }
  }

  finalise(): Promise<void> {
    return Promise.resolve();
  }

  /** The slices go to the recording as they come: nothing is held here. */
  discard(): void {
    this.end();
  }

  disconnect(): void {
    this.destination.disconnect();
  }
}

export const createMediaRecorderEncoder: EncoderFactory = (environment, context, input, events) => {
  platform.logger.info("Using native encoder");
  const destination = context.createMediaStreamDestination();
  input.connect(destination);
  try {
    const media = environment.createMediaRecorder(destination.stream, {
      audioBitsPerSecond: MEDIA_RECORDER_BITS_PER_SECOND,
    });
    return Promise.resolve(new MediaRecorderEncoder(media, destination, events));
  } catch (error) {
    destination.disconnect();
    return Promise.reject(error as Error);
  }
};
