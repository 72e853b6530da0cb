import { MicrophoneAccessError, toError } from "../platform";
import { AUDIO_SAMPLE_RATE } from "./AudioContextPool";
import type { RecorderEnvironment } from "./recorderEnvironment";
import {
  MicrophoneAccessStatus,
  RecorderMessages,
  alreadyReported,
  type AudioInputDevice,
  type Recorder,
  type SendEvent,
} from "./recorderTypes";

/** What the microphone needs of the recorder that owns it. */
export interface MicrophoneOwner {
  readonly recorder: Pick<
    Recorder,
    "errors" | "microphoneAccessStatus" | "deviceId" | "deviceList" | "isMuted"
  >;
  /** Makes ready the graph that a stream will feed; throws when nothing can be recorded. */
  prepare(): Promise<void>;
  /** Feeds a held stream into the graph; the node it yields is taken out on release. */
  feed(stream: MediaStream): AudioNode;
  /** Finishing has begun: nothing may take hold of the microphone again. */
  readonly closed: boolean;
  /** A track ended (the device went away). */
  ended(): void;
  send: SendEvent;
}

const isUsableMicrophone = (device: MediaDeviceInfo) =>
  device.kind === "audioinput" && device.deviceId !== "" && device.label !== "";

/**
 * A recorder's microphone: one stream held at a time, at most one acquisition running, and the
 * list of usable devices.
 */
export class Microphone {
  private stream: MediaStream | null = null;
  private source: AudioNode | null = null;
  private streamDeviceId: string | null = null;
  private trackHandlers: { track: MediaStreamTrack; type: string; handler: () => void }[] = [];
  private acquisition: { deviceId: string | null; promise: Promise<MediaStream> } | null = null;

  constructor(
    private readonly mediaDevices: RecorderEnvironment["mediaDevices"],
    private readonly owner: MicrophoneOwner,
  ) {}

  /** A stream is held and its tracks live. */
  get active(): boolean {
    return this.stream?.active ?? false;
  }

  /**
   * The stream of the device (the chosen one by default): the running acquisition's or the held
   * stream when they are of that device, else a new one once the running acquisition is done.
   */
  acquire(deviceId: string | null = this.owner.recorder.deviceId): Promise<MediaStream> {
    if (this.acquisition?.deviceId === deviceId) return this.acquisition.promise;
    if (this.stream && this.streamDeviceId === deviceId) {
      if (this.stream.active) return Promise.resolve(this.stream);
      this.release();
    }
    const previous = this.acquisition;
    const promise = (async () => {
      if (previous) {
        await previous.promise.catch(alreadyReported);
        this.release();
      }
      await this.owner.prepare();
      if (this.owner.closed) throw new Error("The recording has ended");
      const obtained = await this.request(deviceId);
      if (this.owner.closed) {
        // Finishing began while the microphone was being opened: let go of it at once.
        for (const track of obtained.getTracks()) track.stop();
        return obtained;
      }
      this.hold(obtained, deviceId ?? this.owner.recorder.deviceId);
      return obtained;
    })();
    this.acquisition = { deviceId, promise };
    void promise.catch(alreadyReported).finally(() => {
      if (this.acquisition?.promise === promise) this.acquisition = null;
    });
    return promise;
  }

  /** Stops the held stream's tracks, takes it out of the graph and forgets it. */
  release(): void {
    for (const { track, type, handler } of this.trackHandlers) {
      track.removeEventListener(type, handler);
    }
    this.trackHandlers = [];
    for (const track of this.stream?.getTracks() ?? []) track.stop();
    this.source?.disconnect();
    this.source = null;
    this.stream = null;
    this.streamDeviceId = null;
  }

  /** Enumerates the usable microphones again, asking for the microphone once when none is. */
  async refreshDeviceList(): Promise<void> {
    const { recorder } = this.owner;
    const usable = async () =>
      (await this.mediaDevices.enumerateDevices())
        .filter(isUsableMicrophone)
        .map((device): AudioInputDevice => ({
          deviceId: device.deviceId,
          groupId: device.groupId,
          kind: "audioinput",
          label: device.label,
        }));
    let devices = await usable();
    if (devices.length === 0) {
      // Labels stay empty until the microphone has been granted once.
      try {
        const probe = await this.request(null);
        for (const track of probe.getTracks()) track.stop();
      } catch {
        // Recorded on the recorder by the request itself.
      }
      devices = await usable();
    }
    recorder.deviceList = devices;
    if (!devices.some((device) => device.deviceId === recorder.deviceId)) {
      recorder.deviceId = devices[0]?.deviceId ?? null;
    }
  }

  /** The stream request, with its effects on the access status, the error and the device. */
  private async request(deviceId: string | null): Promise<MediaStream> {
    const { recorder } = this.owner;
    let obtained: MediaStream;
    try {
      obtained = await this.mediaDevices.getUserMedia({
        audio: {
          channelCount: { ideal: 1 },
          sampleRate: { ideal: AUDIO_SAMPLE_RATE },
          sampleSize: { ideal: 8 },
          deviceId: deviceId ?? undefined,
        },
        video: false,
      });
    } catch (cause) {
      const error = new MicrophoneAccessError(RecorderMessages.MICROPHONE_ACCESS_BLOCKED, {
        context: { deviceId },
        cause: toError(cause),
      });
      recorder.errors.microphoneAccess = error;
      recorder.microphoneAccessStatus = MicrophoneAccessStatus.DENIED;
      throw error;
    }
    recorder.errors.microphoneAccess = null;
    recorder.microphoneAccessStatus = MicrophoneAccessStatus.GRANTED;
    if (!recorder.deviceId) {
      const reported = obtained
        .getAudioTracks()
        .map((track) => track.getSettings().deviceId)
        .find((id) => !!id);
      if (reported) recorder.deviceId = reported;
    }
    return obtained;
  }

  private hold(obtained: MediaStream, deviceId: string | null): void {
    const { recorder, send } = this.owner;
    this.stream = obtained;
    this.streamDeviceId = deviceId;
    this.source = this.owner.feed(obtained);
    for (const track of obtained.getAudioTracks()) {
      track.contentHint = "speech";
      const handlers: [string, () => void][] = [
        [
          "mute",
          () => {
            recorder.isMuted = true;
            send("microphone-muted");
          },
        ],
        [
          "unmute",
          () => {
            recorder.isMuted = false;
            send("microphone-unmuted");
          },
        ],
        ["ended", () => this.owner.ended()],
      ];
      for (const [type, handler] of handlers) {
        track.addEventListener(type, handler);
        this.trackHandlers.push({ track, type, handler });
      }
    }
  }
}
