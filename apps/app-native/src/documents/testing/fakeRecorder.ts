// A recorder without a microphone, for tests of the engine and of the areas that show its
// records: a valtio proxy shaped like the audio area's `Recorder` whose status, microphone
// access, duration and audio the test drives. `finish` stores a small recording in the real
// audio store, as the real recorder does.
//
//   const recorders = createFakeRecorderFactory();
//   setRecorderFactory(recorders.factory);
//   const consultation = actionRunner.run("create", "consultation");
//   recorders.last().grant();           // the consultation starts recording
//   recorders.last().recorder.durationSeconds = 12;
import { proxy } from "valtio/vanilla";
import {
  MicrophoneAccessStatus,
  RecorderStatus,
  audioStorage,
  type CreateRecorderOptions,
  type Recorder,
} from "../../audio";

export interface FakeRecorder {
  recorder: Recorder;
  /** The options the engine made it with. */
  options: CreateRecorderOptions;
  /** Operations called on it, in order: "start", "stop", "finish", "finish:cancel". */
  calls: string[];
  grant(): void;
  deny(): void;
}

export function createFakeRecorder(options: CreateRecorderOptions = {}): FakeRecorder {
  const calls: string[] = [];
  const stored = options.audioFileId !== undefined || options.finished === true;
  const recorder: Recorder = proxy<Recorder>({
    status: stored ? RecorderStatus.FINISHED : RecorderStatus.STOPPED,
    microphoneAccessStatus: MicrophoneAccessStatus.PENDING,
    errors: { microphoneAccess: null, encoding: null, storage: null },
    audioFileId: options.audioFileId ?? null,
    audioPeaks: null,
    durationSeconds: 0,
    volume: 0,
    isMuted: false,
    isQuiet: false,
    awaitingGesture: false,
    deviceList: [],
    deviceId: null,
    get device() {
      return null;
    },
    setDeviceId: () => Promise.resolve(),
    refreshDeviceList: () => Promise.resolve(),
    retryMicrophoneAccess: () => undefined,
    start() {
      calls.push("start");
      if (recorder.status === RecorderStatus.STOPPED) recorder.status = RecorderStatus.STARTED;
      return Promise.resolve();
    },
    stop() {
      calls.push("stop");
      if (recorder.status === RecorderStatus.STARTED) recorder.status = RecorderStatus.STOPPED;
      return Promise.resolve();
    },
    async finish(cancel = false) {
      calls.push(cancel ? "finish:cancel" : "finish");
      recorder.status = RecorderStatus.FINISHING;
      if (cancel) {
        recorder.status = RecorderStatus.CANCELLED;
        return;
      }
      const durationMs = Math.ceil(recorder.durationSeconds * 1000);
      const recording = new Blob(["ID3 fake recording"], { type: "audio/mpeg" });
      recorder.audioFileId = await audioStorage.insert(recording, { durationMs });
      recorder.status = RecorderStatus.FINISHED;
    },
  });
  return {
    recorder,
    options,
    calls,
    grant: () => void (recorder.microphoneAccessStatus = MicrophoneAccessStatus.GRANTED),
    deny: () => void (recorder.microphoneAccessStatus = MicrophoneAccessStatus.DENIED),
  };
}

/** A recorder factory for `setRecorderFactory` that keeps every fake it made. */
export function createFakeRecorderFactory() {
  const made: FakeRecorder[] = [];
  return {
    made,
    factory: (options: CreateRecorderOptions) => {
      const fake = createFakeRecorder(options);
      made.push(fake);
      return fake.recorder;
    },
    last(): FakeRecorder {
      const fake = made.at(-1);
      if (!fake) throw new Error("no recorder was made");
      return fake;
    },
  };
}
