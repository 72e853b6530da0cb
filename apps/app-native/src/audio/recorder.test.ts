import { Blob as NodeBlob } from "node:buffer";
import { IDBFactory } from "fake-indexeddb";
import { subscribe } from "valtio/vanilla";
import {
  afterEach,
  beforeEach,
  describe,
  expect,
  it,
  vi,
  type Mock,
  type MockInstance,
} from "vitest";
import { monitoring } from "../monitoring";
import { MicrophoneAccessError, platform } from "../platform";
import { GESTURE_NOTICE_MS } from "./AudioContextPool";
import { AudioStorage } from "./AudioStorage";
import { createRecorder } from "./recorder";
import {
  AUDIO_RECORDER_DEVICE_ID_KEY,
  MicrophoneAccessStatus,
  RecorderMessages,
  RecorderStatus as S,
  type Recorder,
} from "./recorderTypes";
import { fakeRecorderEnvironment, type FakeDevice } from "./testing/fakeMedia";

const MICS: FakeDevice[] = [
  { deviceId: "default", label: "Default - Built-in Microphone" },
  { deviceId: "usb-1", label: "USB Headset" },
  { deviceId: "cam-1", label: "Webcam", kind: "videoinput" },
];

let events: MockInstance<typeof monitoring.sendEvent>;
type Logged = (message: unknown) => void;
type Held = () => Promise<void>;
let wakeLock: { request: Mock<Held>; release: Mock<Held> };
let logger: Record<"debug" | "info" | "warn" | "error", Mock<Logged>>;

beforeEach(() => {
  // IndexedDB (fake-indexeddb) keeps Node's Blob; the test DOM's own it cannot clone.
  vi.stubGlobal("Blob", NodeBlob);
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"],
  });
  vi.setSystemTime(Date.parse("2026-03-02T09:00:00.000Z"));
  events = vi.spyOn(monitoring, "sendEvent").mockImplementation(() => undefined);
  logger = {
    debug: vi.fn<Logged>(),
    info: vi.fn<Logged>(),
    warn: vi.fn<Logged>(),
    error: vi.fn<Logged>(),
  };
  wakeLock = {
    request: vi.fn<Held>(() => Promise.resolve()),
    release: vi.fn<Held>(() => Promise.resolve()),
  };
  platform.bind("logger", logger).bind("wakeLock", wakeLock);
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

/** Lets promises, due timers and IndexedDB's callbacks run. */
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) {
    await vi.advanceTimersByTimeAsync(0);
    await new Promise((resolve) => setImmediate(resolve));
  }
}

/** Waits for an operation while letting timers that are due at once (media recorder events) run. */
async function run<T>(operation: Promise<T>): Promise<T> {
  let done = false;
  operation.then(
    () => (done = true),
    () => (done = true),
  );
  for (let i = 0; i < 100 && !done; i++) await settle();
  return operation;
}

function setUp({ native = false, devices = MICS } = {}) {
  const storage = new AudioStorage({ indexedDB: new IDBFactory() });
  const fake = fakeRecorderEnvironment(devices, storage);
  const recorder = createRecorder({ useNativeEncoder: native }, fake.environment);
  const statuses: S[] = [recorder.status];
  subscribe(
    recorder,
    () => {
      if (statuses.at(-1) !== recorder.status) statuses.push(recorder.status);
    },
    true,
  );
  const sent = () => events.mock.calls.map(([name, data]) => (data ? [name, data] : [name]));
  return { ...fake, storage, recorder, statuses, sent };
}

/** Meter messages as the processor posts them: one per 25 ms. */
function levels(meter: { emit: (message: never) => void }, values: number[]) {
  for (const value of values) meter.emit({ type: "volumes", volumes: [{ value }] } as never);
}

function untilStarted(recorder: Recorder): Promise<void> {
  return new Promise((resolve) => {
    if (recorder.status === S.STARTED) return resolve();
    const unsubscribe = subscribe(recorder, () => {
      if (recorder.status !== S.STARTED) return;
      unsubscribe();
      resolve();
    });
  });
}

/**
 * The recording's context is closed, and with it everything made in it (the worklet nodes' ports
 * closed too); the pool holds one fresh context in its place.
 */
function expectGraphReleased({ pool, contexts, meters, recorderNodes }: ReturnType<typeof setUp>) {
  expect(contexts.map((context) => context.state)).toEqual(["closed", "running"]);
  expect(pool.contexts).toEqual([contexts[1]]);
  expect(meters.length).toBeGreaterThan(0);
  expect(meters.every((meter) => meter.port.closed && meter.port.onmessage === null)).toBe(true);
  expect(recorderNodes.every((node) => node.closed)).toBe(true);
}

async function storedBytes(storage: AudioStorage, recorder: Recorder) {
  const blob = await storage.getData(recorder.audioFileId!);
  return { type: blob!.type, bytes: [...new Uint8Array(await blob!.arrayBuffer())] };
}

describe("a new recorder", () => {
  it("is STOPPED with PENDING access, then GRANTED and still STOPPED once the microphone is open", async () => {
    const { recorder, mediaDevices } = setUp();
    expect(recorder.status).toBe(S.STOPPED);
    expect(recorder.microphoneAccessStatus).toBe(MicrophoneAccessStatus.PENDING);
    await settle();
    expect(recorder.microphoneAccessStatus).toBe(MicrophoneAccessStatus.GRANTED);
    expect(recorder.status).toBe(S.STOPPED);
    expect(recorder.deviceList.map((device) => device.deviceId)).toEqual(["default", "usb-1"]);
    expect(recorder.deviceId).toBe("default");
    expect(recorder.device).toMatchObject({
      deviceId: "default",
      label: "Default - Built-in Microphone",
    });
    expect(localStorage.getItem(AUDIO_RECORDER_DEVICE_ID_KEY)).toBe("default");
    // Labels were empty before the first grant: one probe without a device, its stream stopped.
    expect(mediaDevices.requests).toContain(null);
    expect(mediaDevices.streams.filter((stream) => stream.active)).toHaveLength(1);
  });

  it("starts from the microphone stored under audio-recorder-device-id", async () => {
    localStorage.setItem(AUDIO_RECORDER_DEVICE_ID_KEY, "usb-1");
    const { recorder, mediaDevices } = setUp();
    await settle();
    expect(recorder.deviceId).toBe("usb-1");
    expect(mediaDevices.requests.at(-1)).toBe("usb-1");
  });

  it("with no microphone at all is DENIED with an empty device list", async () => {
    const { recorder } = setUp({ devices: [] });
    await settle();
    expect(recorder.deviceList).toEqual([]);
    expect(recorder.deviceId).toBeNull();
    expect(recorder.microphoneAccessStatus).toBe(MicrophoneAccessStatus.DENIED);
    await recorder.start();
    expect(recorder.status).toBe(S.STOPPED);
  });

  it("for stored audio is FINISHED at once and never touches the microphone or the stored device", async () => {
    localStorage.setItem(AUDIO_RECORDER_DEVICE_ID_KEY, "usb-1");
    const storage = new AudioStorage({ indexedDB: new IDBFactory() });
    const peaks = new Float32Array([0.2, 0.4]);
    const id = await storage.insert(new Blob(["x"], { type: "audio/mpeg" }), {
      durationMs: 1234,
      peaks,
    });
    const fake = fakeRecorderEnvironment(MICS, storage);
    const recorder = createRecorder({ audioFileId: id }, fake.environment);
    expect(recorder.status).toBe(S.FINISHED);
    expect(recorder.audioFileId).toBe(id);
    await settle();
    expect(recorder.audioPeaks).toEqual(peaks);
    expect(recorder.durationSeconds).toBe(1.234);
    expect(recorder.deviceId).toBeNull();
    expect(recorder.deviceList).toEqual([]);
    expect(fake.mediaDevices.requests).toEqual([]);
    expect(fake.contexts).toEqual([]);
  });

  it("made finished without audio stands for none and never touches the microphone", async () => {
    const storage = new AudioStorage({ indexedDB: new IDBFactory() });
    const fake = fakeRecorderEnvironment(MICS, storage);
    const recorder = createRecorder({ finished: true }, fake.environment);
    await settle();
    await recorder.start();
    expect(recorder).toMatchObject({
      status: S.FINISHED,
      microphoneAccessStatus: MicrophoneAccessStatus.PENDING,
      audioFileId: null,
      durationSeconds: 0,
    });
    expect(fake.mediaDevices.requests).toEqual([]);
    expect(fake.contexts).toEqual([]);
  });
});

describe.each([
  {
    path: "worklet",
    native: false,
    // start -> STARTED at once; stop -> STOPPED at once
    statuses: [
      S.STOPPED,
      S.STARTING,
      S.STARTED,
      S.STOPPED,
      S.STARTING,
      S.STARTED,
      S.STOPPED,
      S.FINISHING,
      S.FINISHED,
    ],
    type: "audio/mpeg",
  },
  {
    path: "media recorder",
    native: true,
    // STARTED on the recorder's start/resume event, STOPPED on its pause event
    statuses: [
      S.STOPPED,
      S.STARTING,
      S.STARTED,
      S.STOPPING,
      S.STOPPED,
      S.STARTING,
      S.STARTED,
      S.STOPPING,
      S.STOPPED,
      S.FINISHING,
      S.FINISHED,
    ],
    type: "audio/webm;codecs=opus",
  },
])("recording on the $path path", ({ native, statuses: expected, type }) => {
  it("records, pauses, resumes and finishes into one stored recording", async () => {
    const fake = setUp({ native });
    const { recorder, statuses, storage, sent, mediaDevices } = fake;
    await settle();
    await run(recorder.start());
    await settle();
    expect(recorder.status).toBe(S.STARTED);
    await vi.advanceTimersByTimeAsync(2050);
    expect(recorder.durationSeconds).toBeCloseTo(2.0, 5);
    await run(recorder.stop());
    await settle();
    expect(recorder.status).toBe(S.STOPPED);
    await run(recorder.start());
    await settle();
    await vi.advanceTimersByTimeAsync(1000);
    await run(recorder.finish());

    expect(statuses).toEqual(expected);
    expect(recorder.durationSeconds).toBeCloseTo(3.0, 5);
    const metadata = await storage.get(recorder.audioFileId!);
    expect(metadata?.durationMs).toBe(Math.ceil(recorder.durationSeconds * 1000));
    const stored = await storedBytes(storage, recorder);
    expect(stored.type).toBe(type);
    expect(stored.bytes.length).toBeGreaterThan(0);
    expect(sent()).toEqual([
      ["recording-started", { nativeEncoder: native }],
      ["recording-paused"],
      ["recording-resumed", { nativeEncoder: native }],
      ["recording-paused"],
      ["recording-finished"],
    ]);
    // Everything is let go: the microphone, and the context, a fresh one taking its place.
    expect(mediaDevices.streams.every((stream) => !stream.active)).toBe(true);
    expectGraphReleased(fake);
  });

  it("gives each of several recordings in a row a context of its own, closed when it is done", async () => {
    const storage = new AudioStorage({ indexedDB: new IDBFactory() });
    const fake = fakeRecorderEnvironment(MICS, storage);
    for (let i = 0; i < 3; i++) {
      const recorder = createRecorder({ useNativeEncoder: native }, fake.environment);
      await settle();
      await run(recorder.start());
      await settle();
      await vi.advanceTimersByTimeAsync(1000);
      await run(recorder.finish());
      expect(recorder.status).toBe(S.FINISHED);
    }
    // Nothing of one recording stays behind in the next one's context.
    expect(fake.contexts.map((context) => [context.state, context.sources.length])).toEqual([
      ["closed", 1],
      ["closed", 1],
      ["closed", 1],
      ["running", 0],
    ]);
    expect(fake.pool.contexts).toEqual([fake.contexts[3]]);
  });

  it("ends CANCELLED without storing anything on finish(true)", async () => {
    const fake = setUp({ native });
    const { recorder, storage, sent } = fake;
    await settle();
    await run(recorder.start());
    await settle();
    await vi.advanceTimersByTimeAsync(1500);
    await run(recorder.finish(true));
    expect(recorder.status).toBe(S.CANCELLED);
    expect(recorder.audioFileId).toBeNull();
    expect(await storage.list()).toEqual([]);
    expect(sent().at(-1)).toEqual(["recording-cancelled"]);
    expectGraphReleased(fake);
    await recorder.finish(); // final: nothing more happens
    expect(recorder.status).toBe(S.CANCELLED);
  });
});

describe("the worklet path", () => {
  it("stores every second's bytes in order, with the final flush last", async () => {
    const { recorder, storage, recorderNode } = setUp();
    await settle();
    await recorder.start();
    await vi.advanceTimersByTimeAsync(3000);
    await run(recorder.finish());
    const node = recorderNode();
    expect(node.finals).toBe(1);
    // three periodic flushes, the one of the pause that finish makes, and the final one
    expect((await storedBytes(storage, recorder)).bytes).toEqual([1, 2, 3, 4, 5]);
  });

  it("lets go of the encoder of a cancelled recording", async () => {
    const { recorder, recorderNode } = setUp();
    await settle();
    await recorder.start();
    await vi.advanceTimersByTimeAsync(1500);
    await run(recorder.finish(true));
    expect(recorder.status).toBe(S.CANCELLED);
    expect(recorderNode().discarded).toBe(true);
    expect(recorderNode().finals).toBe(0);
  });

  it("waits for a pending microphone on start, and returns to STOPPED when it is refused", async () => {
    const { recorder, mediaDevices, recorderNodes } = setUp();
    await settle();
    mediaDevices.streams.forEach((stream) => stream.tracks.forEach((track) => track.die()));
    mediaDevices.hold();
    mediaDevices.refuseWith = "NotAllowedError";
    const starting = recorder.start();
    await settle();
    expect(recorder.status).toBe(S.STARTING);
    mediaDevices.release();
    await run(starting);
    expect(recorder.status).toBe(S.STOPPED);
    expect(recorder.microphoneAccessStatus).toBe(MicrophoneAccessStatus.DENIED);
    const error = recorder.errors.microphoneAccess!;
    expect(error).toBeInstanceOf(MicrophoneAccessError);
    expect(error.name).toBe("MICROPHONE_ACCESS");
    expect(error.message).toBe(RecorderMessages.MICROPHONE_ACCESS_BLOCKED);
    expect(error.context).toEqual({ deviceId: "default" });
    expect((error.cause as Error).name).toBe("NotAllowedError");
    expect(recorderNodes[0].recording).toBe(false);

    // Granted again: the retry clears the error, and recording works.
    mediaDevices.refuseWith = null;
    recorder.retryMicrophoneAccess();
    await settle();
    expect(recorder.microphoneAccessStatus).toBe(MicrophoneAccessStatus.GRANTED);
    expect(recorder.errors.microphoneAccess).toBeNull();
    await recorder.start();
    expect(recorder.status).toBe(S.STARTED);
  });

  it("reports a lost stream at the next flush, stops, and records again from a new stream", async () => {
    const { recorder, mediaDevices } = setUp();
    await settle();
    await recorder.start();
    await vi.advanceTimersByTimeAsync(1000);
    mediaDevices.streams.at(-1)!.tracks[0].die();
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    expect(recorder.status).toBe(S.STOPPED);
    expect(recorder.errors.microphoneAccess?.message).toBe(RecorderMessages.AUDIO_STREAM_LOST);
    expect(recorder.errors.microphoneAccess?.context).toEqual({ deviceId: "default" });

    const before = mediaDevices.streams.length;
    await run(recorder.start());
    expect(recorder.status).toBe(S.STARTED);
    expect(mediaDevices.streams.length).toBe(before + 1);
    expect(mediaDevices.streams.at(-1)!.active).toBe(true);
  });

  it("stops without an error when the track ends (device unplugged), and resumes on a new stream", async () => {
    const { recorder, mediaDevices, contexts } = setUp();
    await settle();
    await recorder.start();
    mediaDevices.streams.at(-1)!.tracks[0].end();
    await settle();
    expect(recorder.status).toBe(S.STOPPED);
    expect(recorder.errors.microphoneAccess).toBeNull();
    await run(recorder.start());
    expect(recorder.status).toBe(S.STARTED);
    // The new stream feeds the same graph.
    const context = contexts[0];
    expect(context.sources.at(-1)!.stream).toBe(mediaDevices.streams.at(-1));
    expect(context.sources.at(-1)!.connections.has(context.compressors[0])).toBe(true);
  });

  it("switches microphone while recording: pause, switch, resume; the choice is stored", async () => {
    const { recorder, mediaDevices, statuses, sent } = setUp();
    await settle();
    await recorder.start();
    await vi.advanceTimersByTimeAsync(500);
    const first = mediaDevices.streams.at(-1)!;
    await run(recorder.setDeviceId("usb-1"));
    expect(recorder.status).toBe(S.STARTED);
    expect(statuses.slice(-3)).toEqual([S.STOPPED, S.STARTING, S.STARTED]);
    expect(first.active).toBe(false);
    expect(mediaDevices.requests.at(-1)).toBe("usb-1");
    expect(mediaDevices.streams.at(-1)!.tracks[0].deviceId).toBe("usb-1");
    expect(localStorage.getItem(AUDIO_RECORDER_DEVICE_ID_KEY)).toBe("usb-1");
    expect(sent()).toContainEqual(["change-audio-device", { device: "usb-1" }]);
    expect(sent().map(([name]) => name)).toEqual([
      "recording-started",
      "change-audio-device",
      "recording-paused",
      "recording-resumed",
    ]);
  });

  it("reports a start that waits for the user's first gesture, and records once it comes", async () => {
    // No grant remembered: the device list's probe grants the microphone while the context waits.
    const storage = new AudioStorage({ indexedDB: new IDBFactory() });
    const fake = fakeRecorderEnvironment(MICS, storage, { gestureRequired: true });
    const recorder = createRecorder({ useNativeEncoder: false }, fake.environment);
    await settle();
    expect(recorder.awaitingGesture).toBe(false); // a resume may just be slow
    await vi.advanceTimersByTimeAsync(GESTURE_NOTICE_MS);
    expect(recorder.awaitingGesture).toBe(true);
    expect(recorder.microphoneAccessStatus).toBe(MicrophoneAccessStatus.GRANTED);
    void recorder.start();
    await settle();
    expect(recorder.status).toBe(S.STARTING);
    expect(fake.recorderNodes).toEqual([]);

    document.dispatchEvent(new Event("mousedown", { bubbles: true }));
    await run(untilStarted(recorder));
    expect(recorder.awaitingGesture).toBe(false);
    expect(fake.contexts[0].state).toBe("running");
    expect(fake.recorderNode().recording).toBe(true);
  });

  it("finish while the microphone is still pending does not wait for it, and lets it go when it comes", async () => {
    const { recorder, mediaDevices } = setUp();
    await settle();
    mediaDevices.streams.forEach((stream) => stream.tracks.forEach((track) => track.die()));
    mediaDevices.hold();
    void recorder.start();
    await settle();
    expect(recorder.status).toBe(S.STARTING);
    await run(recorder.finish());
    expect(recorder.status).toBe(S.FINISHED);
    mediaDevices.release();
    await settle();
    expect(mediaDevices.streams.at(-1)!.active).toBe(false);
    expect(recorder.status).toBe(S.FINISHED);
  });
});

describe("levels", () => {
  it.each([
    {
      case: "20 silent messages",
      values: new Array<number>(20).fill(0),
      muted: true,
      mutedEvents: 1,
    },
    {
      case: "19 silent messages",
      values: new Array<number>(19).fill(0),
      muted: false,
      mutedEvents: 0,
    },
    {
      // The count is of silent messages since creation or the last unmute, not of a run.
      case: "10 silent, one loud, 10 silent",
      values: [...new Array<number>(10).fill(0), 0.2, ...new Array<number>(10).fill(0.000001)],
      muted: true,
      mutedEvents: 1,
    },
    {
      case: "muted, then one level at 0.00001",
      values: [...new Array<number>(20).fill(0), 0.00001],
      muted: false,
      mutedEvents: 1,
    },
  ])("$case: muted $muted", async ({ values, muted, mutedEvents }) => {
    const { recorder, meter, sent } = setUp();
    await settle();
    levels(meter(), values);
    expect(recorder.isMuted).toBe(muted);
    expect(sent().filter(([name]) => name === "microphone-muted")).toHaveLength(mutedEvents);
    expect(recorder.volume).toBe(Math.max(values.at(-1)!, 0.0001));
  });

  it("counts afresh after an unmute", async () => {
    const { recorder, meter, sent } = setUp();
    await settle();
    levels(meter(), [...new Array<number>(20).fill(0), 0.3, ...new Array<number>(19).fill(0)]);
    expect(recorder.isMuted).toBe(false);
    expect(sent()).toEqual([["microphone-muted"], ["microphone-unmuted"]]);
    levels(meter(), [0]);
    expect(recorder.isMuted).toBe(true);
  });

  it("takes the largest channel and treats a message without channels as silent", async () => {
    const { recorder, meter } = setUp();
    await settle();
    meter().emit({ type: "volumes", volumes: [{ value: 0.01 }, { value: 0.3 }] });
    expect(recorder.volume).toBe(0.3);
    meter().emit({ type: "volumes", volumes: [] });
    expect(recorder.volume).toBe(0.0001);
  });

  it("follows the meter's quiet flag and the track's mute events", async () => {
    const { recorder, meter, mediaDevices, sent } = setUp();
    await settle();
    meter().emit({ type: "threshold", isQuiet: true });
    expect(recorder.isQuiet).toBe(true);
    meter().emit({ type: "threshold", isQuiet: false });
    expect(recorder.isQuiet).toBe(false);
    const track = mediaDevices.streams.at(-1)!.tracks[0];
    track.dispatchEvent(new Event("mute"));
    expect(recorder.isMuted).toBe(true);
    track.dispatchEvent(new Event("unmute"));
    expect(recorder.isMuted).toBe(false);
    expect(sent()).toEqual([["microphone-muted"], ["microphone-unmuted"]]);
  });

  it("keeps one peak per half second while recording, each at least 0.0001", async () => {
    const { recorder, meter, storage } = setUp();
    await settle();
    levels(meter(), [0.5, 0.5]); // not recording: no peaks
    await recorder.start();
    // Four seconds of level messages, one every 25 ms.
    for (let i = 0; i < 160; i++) {
      levels(meter(), [i < 80 ? 0.2 : 0]);
      await vi.advanceTimersByTimeAsync(25);
    }
    await run(recorder.finish());
    const peaks = recorder.audioPeaks!;
    // The first level is a peak of its own; then one per 500 ms; the rest at finish.
    expect(peaks.length).toBe(1 + 8);
    expect(peaks[0]).toBeCloseTo(0.2);
    expect(peaks[3]).toBeCloseTo(0.2);
    expect(peaks[8]).toBeCloseTo(0.0001);
    const floor = Math.fround(0.0001); // the peaks are 32-bit floats
    expect([...peaks].every((peak) => peak >= floor && !Number.isNaN(peak))).toBe(true);
    expect((await storage.get(recorder.audioFileId!))?.peaks).toEqual(peaks);
  });

  it("adds no extra peak when stopped right after one was taken", async () => {
    const { recorder, meter } = setUp();
    await settle();
    await recorder.start();
    levels(meter(), [0.3]);
    await vi.advanceTimersByTimeAsync(500);
    levels(meter(), [0.3]); // taken: 500 ms since the first
    await run(recorder.finish());
    expect(recorder.audioPeaks!.length).toBe(2);
  });
});

describe("failures that must not lose the recording", () => {
  it("a failed encoding stops the recording with a visible error; its samples reach the stored audio", async () => {
    const { recorder, storage, recorderNode, statuses } = setUp();
    await settle();
    await recorder.start();
    const node = recorderNode();
    node.failures.push(new Error("Error while encoding -1"), new Error("Error while encoding -1"));
    await vi.advanceTimersByTimeAsync(1000); // the periodic flush fails, then the pause's flush too
    await settle();
    expect(recorder.status).toBe(S.STOPPED);
    expect(recorder.errors.encoding?.message).toBe("Error while encoding -1");
    expect(statuses.slice(-2)).toEqual([S.STARTED, S.STOPPED]);
    expect(logger.error).toHaveBeenCalled();

    await recorder.start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(recorder.errors.encoding).toBeNull(); // encoding works again
    await run(recorder.finish());
    expect(recorder.status).toBe(S.FINISHED);
    // Parts 1 and 2 failed but were kept; nothing is missing or out of order.
    expect((await storedBytes(storage, recorder)).bytes).toEqual([1, 2, 3, 4, 5]);
  });

  it("whose audio graph cannot be made reports it, and a start makes it again and records", async () => {
    const storage = new AudioStorage({ indexedDB: new IDBFactory() });
    const fake = fakeRecorderEnvironment(MICS, storage);
    const makeNode = fake.environment.createRecorderNode.bind(fake.environment);
    fake.environment.createRecorderNode = vi
      .fn(makeNode)
      .mockRejectedValueOnce(new Error("Unable to load a worklet's module."));
    const recorder = createRecorder({ useNativeEncoder: false }, fake.environment);
    await settle();
    expect(recorder.errors.encoding?.message).toBe("Unable to load a worklet's module.");
    expect(recorder.status).toBe(S.STOPPED);

    // The half-made graph's context is closed; the recording runs in a fresh one.
    expect(fake.contexts.map((context) => context.state)).toEqual(["closed", "running"]);
    expect(fake.pool.contexts).toEqual([fake.contexts[1]]);

    await recorder.start();
    expect(recorder.status).toBe(S.STARTED);
    expect(fake.pool.contexts).toEqual([]);
    expect(fake.meter().port.onmessage).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(recorder.errors.encoding).toBeNull();
  });

  it("a failed final encoding keeps the audio, releases the microphone and graph, and finish can be tried again", async () => {
    const fake = setUp();
    const { recorder, storage, recorderNode, mediaDevices } = fake;
    await settle();
    await recorder.start();
    await vi.advanceTimersByTimeAsync(1000);
    const node = recorderNode();
    node.failures.push(new Error("Error while encoding -3"), new Error("Error while encoding -3"));
    await expect(run(recorder.finish())).rejects.toThrow("Error while encoding -3");
    expect(recorder.status).toBe(S.FINISHING);
    expect(recorder.errors.encoding?.message).toBe("Error while encoding -3");
    expect(mediaDevices.streams.every((stream) => !stream.active)).toBe(true);
    expectGraphReleased(fake);
    // The keep-awake hold is its taker's to release.
    expect(wakeLock.release).not.toHaveBeenCalled();

    const retry = recorder.finish();
    expect(recorder.errors.encoding).toBeNull();
    await run(retry);
    expect(recorder.status).toBe(S.FINISHED);
    expect((await storedBytes(storage, recorder)).bytes).toEqual([1, 2, 3, 4]);
  });

  it("a failed store keeps the recording, reports it, releases the microphone and graph, and a later finish stores it", async () => {
    const fake = setUp();
    const { recorder, storage, mediaDevices, sent } = fake;
    await settle();
    await recorder.start();
    await vi.advanceTimersByTimeAsync(2000);
    const quota = new DOMException("The quota has been exceeded.", "QuotaExceededError");
    const insert = vi.spyOn(storage, "insert").mockRejectedValueOnce(quota);
    await expect(run(recorder.finish())).rejects.toBe(quota);
    expect(recorder.status).toBe(S.FINISHING);
    expect(recorder.errors.storage).toBe(quota);
    expect(recorder.audioFileId).toBeNull();
    expect(mediaDevices.streams.every((stream) => !stream.active)).toBe(true);
    expectGraphReleased(fake);
    expect(wakeLock.release).not.toHaveBeenCalled();
    expect(sent().map(([name]) => name)).not.toContain("recording-finished");

    const retry = recorder.finish();
    expect(recorder.errors.storage).toBeNull(); // the screens show the attempt, not the failure
    await run(retry);
    expect(insert).toHaveBeenCalledTimes(2);
    expect(insert.mock.calls[1][0]).toBe(insert.mock.calls[0][0]); // the very same recording
    expect(recorder.status).toBe(S.FINISHED);
    expect(recorder.errors.storage).toBeNull();
    expect((await storedBytes(storage, recorder)).bytes).toEqual([1, 2, 3, 4]);
    expect((await storage.get(recorder.audioFileId!))?.durationMs).toBe(2000);
  });
});
