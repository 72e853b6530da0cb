// Stand-ins for the web view's capture devices, audio contexts, worklet nodes and media recorder,
// for recorder tests. They keep to the browser's behaviour where the recorder depends on it:
// labels appear only once the microphone was granted, a stream is active while a track is live,
// a media recorder reports start/pause/resume/stop after the call returns.
import { AudioContextPool } from "../AudioContextPool";
import type { RecorderEnvironment, RecorderNode, VolumeMeterNode } from "../recorderEnvironment";
import type { VolumeMeterMessage } from "../worklets/protocol";

export class FakeTrack extends EventTarget {
  readonly kind = "audio";
  contentHint = "";
  readyState: MediaStreamTrackState = "live";
  constructor(readonly deviceId: string) {
    super();
  }
  getSettings(): MediaTrackSettings {
    return { deviceId: this.deviceId };
  }
  stop(): void {
    this.readyState = "ended"; // stop() fires no "ended" event
  }
  /** The device went away: the track ends and says so. */
  end(): void {
    this.readyState = "ended";
    this.dispatchEvent(new Event("ended"));
  }
  /** The track ended without telling anyone (found only by looking at the stream). */
  die(): void {
    this.readyState = "ended";
  }
}

export class FakeStream {
  constructor(readonly tracks: FakeTrack[]) {}
  get active(): boolean {
    return this.tracks.some((track) => track.readyState === "live");
  }
  getTracks(): FakeTrack[] {
    return this.tracks;
  }
  getAudioTracks(): FakeTrack[] {
    return this.tracks;
  }
}

export interface FakeDevice {
  deviceId: string;
  label: string;
  kind?: MediaDeviceKind;
}

export class FakeMediaDevices {
  /** Labels are given only after a first grant, as browsers do. */
  granted = false;
  /** The next requests fail with this (a DOMException name), while set. */
  refuseWith: string | null = null;
  readonly requests: (string | null)[] = [];
  readonly streams: FakeStream[] = [];
  private held: (() => void)[] = [];
  private holding = false;

  constructor(public devices: FakeDevice[]) {}

  /** Requests wait until `release` from now on. */
  hold(): void {
    this.holding = true;
  }
  release(): void {
    this.holding = false;
    for (const go of this.held.splice(0)) go();
  }

  enumerateDevices(): Promise<MediaDeviceInfo[]> {
    return Promise.resolve(
      this.devices.map(
        ({ deviceId, label, kind = "audioinput" }) =>
          ({ deviceId, label: this.granted ? label : "", kind, groupId: "g" }) as MediaDeviceInfo,
      ),
    );
  }

  async getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream> {
    const audio = constraints.audio as MediaTrackConstraints;
    const wanted = (audio.deviceId as string | undefined) ?? null;
    this.requests.push(wanted);
    if (this.holding) await new Promise<void>((resolve) => this.held.push(resolve));
    if (this.refuseWith) throw new DOMException("refused", this.refuseWith);
    const inputs = this.devices.filter((device) => (device.kind ?? "audioinput") === "audioinput");
    const device = inputs.find((entry) => entry.deviceId === wanted) ?? inputs[0];
    if (!device) throw new DOMException("Requested device not found", "NotFoundError");
    this.granted = true;
    const stream = new FakeStream([new FakeTrack(device.deviceId)]);
    this.streams.push(stream);
    return stream as unknown as MediaStream;
  }
}

export class FakeNode {
  readonly connections = new Set<unknown>();
  connect(target: unknown): unknown {
    this.connections.add(target);
    return target;
  }
  disconnect(): void {
    this.connections.clear();
  }
}

export class FakeSourceNode extends FakeNode {
  constructor(readonly stream: FakeStream) {
    super();
  }
}

export class FakeDestinationNode extends FakeNode {
  readonly stream = new FakeStream([new FakeTrack("destination")]);
}

export class FakeMeterNode extends FakeNode {
  readonly port = {
    onmessage: null as ((event: MessageEvent) => void) | null,
    closed: false,
    close() {
      this.closed = true;
    },
  };
  /** A message from the processor. */
  emit(message: VolumeMeterMessage): void {
    this.port.onmessage?.({ data: message } as MessageEvent);
  }
}

/**
 * Keeps the recorder node's contract: each flush returns the bytes of what was recorded since the
 * last successful one; a failed flush keeps its part for the next. Each flush's part is one byte,
 * its running number, so a test can see which parts reached the recording.
 */
export class FakeRecorderNode extends FakeNode {
  readonly mimeType = "audio/mpeg";
  recording = false;
  flushes = 0;
  finals = 0;
  discarded = false;
  /** Its port was closed: the processor is out of reach. */
  closed = false;
  failures: Error[] = [];
  private unsent: number[] = [];

  start(): void {
    this.recording = true;
  }
  stop(): void {
    this.recording = false;
  }
  discard(): void {
    this.recording = false;
    this.discarded = true;
    this.unsent = [];
  }
  close(): void {
    this.closed = true;
  }
  flush(final = false): Promise<Uint8Array> {
    this.flushes += 1;
    this.unsent.push(this.flushes);
    const failure = this.failures.shift();
    if (failure) return Promise.reject(failure);
    if (final) this.finals += 1;
    const bytes = Uint8Array.from(this.unsent);
    this.unsent = [];
    return Promise.resolve(bytes);
  }
}

export class FakeMediaRecorder {
  state: RecordingState = "inactive";
  readonly mimeType = "audio/webm;codecs=opus";
  onstart: (() => void) | null = null;
  onresume: (() => void) | null = null;
  onpause: (() => void) | null = null;
  onstop: (() => void) | null = null;
  ondataavailable: ((event: BlobEvent) => void) | null = null;
  slice: number | undefined;
  private pieces = 0;

  constructor(
    readonly stream: unknown,
    readonly options: MediaRecorderOptions,
  ) {}

  private later(fn: () => void): void {
    setTimeout(fn, 0);
  }
  private deliver(): void {
    this.pieces += 1;
    const data = new Blob([`slice${this.pieces};`], { type: this.mimeType });
    this.ondataavailable?.({ data } as BlobEvent);
  }

  start(slice?: number): void {
    this.state = "recording";
    this.slice = slice;
    this.later(() => this.onstart?.());
  }
  pause(): void {
    this.state = "paused";
    this.later(() => this.onpause?.());
  }
  resume(): void {
    this.state = "recording";
    this.later(() => this.onresume?.());
  }
  requestData(): void {
    this.later(() => this.deliver());
  }
  stop(): void {
    this.state = "inactive";
    this.later(() => {
      this.deliver();
      this.onstop?.();
    });
  }
  /** A slice of the given length elapsed. */
  tick(): void {
    if (this.state === "recording") this.deliver();
  }
}

export class FakeAudioContext {
  state: AudioContextState = "running";
  readonly sampleRate: number;
  onstatechange: (() => void) | null = null;
  readonly sources: FakeSourceNode[] = [];
  readonly compressors: FakeNode[] = [];

  constructor(options: AudioContextOptions = {}) {
    this.sampleRate = options.sampleRate ?? 48000;
  }
  createDynamicsCompressor(): FakeNode {
    const node = new FakeNode();
    this.compressors.push(node);
    return node;
  }
  createMediaStreamSource(stream: FakeStream): FakeSourceNode {
    const node = new FakeSourceNode(stream);
    this.sources.push(node);
    return node;
  }
  createMediaStreamDestination(): FakeDestinationNode {
    return new FakeDestinationNode();
  }
  resume(): Promise<void> {
    this.setState("running");
    return Promise.resolve();
  }
  suspend(): Promise<void> {
    this.setState("suspended");
    return Promise.resolve();
  }
  close(): Promise<void> {
    this.setState("closed");
    return Promise.resolve();
  }
  private setState(state: AudioContextState): void {
    if (this.state === state || this.state === "closed") return;
    this.state = state;
    this.onstatechange?.();
  }
}

/**
 * Like WebKit before the page has had a user gesture: the context is suspended and a resume stays
 * pending (neither resolves nor rejects) until a mouse button has gone down on the document.
 */
function requireGesture(context: FakeAudioContext): void {
  context.state = "suspended";
  let gestured = false;
  document.addEventListener("mousedown", () => (gestured = true), { capture: true, once: true });
  const resume = context.resume.bind(context);
  context.resume = () => (gestured ? resume() : new Promise<void>(() => undefined));
}

/** Everything a recorder touches, as fakes the test can look into. */
export function fakeRecorderEnvironment(
  devices: FakeDevice[],
  storage: RecorderEnvironment["storage"],
  { gestureRequired = false } = {},
) {
  const mediaDevices = new FakeMediaDevices(devices);
  const contexts: FakeAudioContext[] = [];
  const pool = new AudioContextPool(
    { initialPoolSize: 0, audioContextOptions: { sampleRate: 16000 } },
    (options) => {
      const context = new FakeAudioContext(options);
      if (gestureRequired) requireGesture(context);
      contexts.push(context);
      return context as unknown as AudioContext;
    },
  );
  const meters: FakeMeterNode[] = [];
  const recorderNodes: FakeRecorderNode[] = [];
  const mediaRecorders: FakeMediaRecorder[] = [];
  const environment: RecorderEnvironment = {
    mediaDevices,
    contextPool: pool,
    createVolumeMeterNode() {
      const meter = new FakeMeterNode();
      meters.push(meter);
      return Promise.resolve(meter as unknown as VolumeMeterNode);
    },
    createRecorderNode() {
      const node = new FakeRecorderNode();
      recorderNodes.push(node);
      return Promise.resolve(node as unknown as RecorderNode);
    },
    createMediaRecorder(stream, options) {
      const media = new FakeMediaRecorder(stream, options);
      mediaRecorders.push(media);
      return media as unknown as MediaRecorder;
    },
    storage,
    localStorage: window.localStorage,
  };
  return {
    environment,
    mediaDevices,
    pool,
    contexts,
    meters,
    recorderNodes,
    mediaRecorders,
    meter: () => meters.at(-1)!,
    recorderNode: () => recorderNodes.at(-1)!,
    mediaRecorder: () => mediaRecorders.at(-1)!,
  };
}
