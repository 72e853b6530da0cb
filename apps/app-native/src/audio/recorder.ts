import { proxy, subscribe } from "valtio/vanilla";
import { subscribeKey } from "valtio/vanilla/utils";
import { monitoring } from "../monitoring";
import { MicrophoneAccessError, platform, toError } from "../platform";
import { getAudioContextPool, AUDIO_SAMPLE_RATE, type AudioContextPool } from "./AudioContextPool";
import { audioStorage, type AudioStorage } from "./AudioStorage";
import { createElapsedTimer } from "./elapsedTimer";
import { RecorderWorkletNode } from "./RecorderWorkletNode";
import { VolumeMeterWorkletNode } from "./VolumeMeterWorkletNode";
import {
  VOLUME_METER_DEFAULTS,
  VolumeMeterMessageType,
  type VolumeMeterMessage,
} from "./worklets/protocol";

/** Screens compare statuses by value: the order matters. */
export const RecorderStatus = {
  STARTING: 0,
  STARTED: 1,
  STOPPING: 2,
  STOPPED: 3,
  CANCELLED: 4,
  FINISHING: 5,
  FINISHED: 6,
} as const;
export type RecorderStatus = (typeof RecorderStatus)[keyof typeof RecorderStatus];

export const MicrophoneAccessStatus = {
  PENDING: 0,
  GRANTED: 1,
  DENIED: 2,
} as const;
export type MicrophoneAccessStatus =
  (typeof MicrophoneAccessStatus)[keyof typeof MicrophoneAccessStatus];

/** The messages of the `MicrophoneAccessError`s the recorder raises. */
export const RecorderMessages = {
  MICROPHONE_ACCESS_BLOCKED:
    "Microphone access is blocked. Please grant MARVEK microphone access in your system settings then try again.",
  AUDIO_STREAM_LOST: "The audio stream was lost. Please check your recording device and try again.",
} as const;

export const AUDIO_RECORDER_DEVICE_ID_KEY = "audio-recorder-device-id";
export const ENCODED_AUDIO_FLUSH_MS = 1000;
export const MEDIA_RECORDER_BITS_PER_SECOND = 16000;
export const MEDIA_RECORDER_SLICE_MS = 1000;
export const PEAK_INTERVAL_MS = 500;
export const LEVEL_FLOOR = 0.0001;
export const SILENCE_LEVEL = 0.00001;
export const SILENT_MESSAGES_BEFORE_MUTED = 20;

/** A usable microphone, as a plain record (the browser's device objects stay out of the store). */
export interface AudioInputDevice {
  deviceId: string;
  groupId: string;
  kind: "audioinput";
  label: string;
}

export interface RecorderErrors {
  /** The last microphone error: access refused, or the stream lost while recording. */
  microphoneAccess: MicrophoneAccessError | null;
  /** The last MP3 encoding failure; the recording was stopped and its samples kept. */
  encoding: Error | null;
  /** The last failure to store the finished recording; `finish` may be tried again. */
  storage: Error | null;
}

export interface Recorder {
  status: RecorderStatus;
  microphoneAccessStatus: MicrophoneAccessStatus;
  errors: RecorderErrors;
  audioFileId: string | null;
  audioPeaks: Float32Array | null;
  durationSeconds: number;
  volume: number;
  isMuted: boolean;
  isQuiet: boolean;
  deviceList: AudioInputDevice[];
  deviceId: string | null;
  readonly device: AudioInputDevice | null;
  setDeviceId(deviceId: string): Promise<void>;
  refreshDeviceList(): Promise<void>;
  retryMicrophoneAccess(): void;
  start(): Promise<void>;
  stop(): Promise<void>;
  finish(cancel?: boolean): Promise<void>;
}

export interface CreateRecorderOptions {
  /** true: the web view's media recorder; false: the recorder worklet and the MP3 encoder. */
  useNativeEncoder?: boolean;
  /** A stored recording: the recorder stands for it and never opens the microphone. */
  audioFileId?: string;
  /**
   * The recording was made before (a record brought back from storage) and its audio may be
   * gone: without `audioFileId` the recorder stands for no audio, FINISHED, and never opens the
   * microphone either.
   */
  finished?: boolean;
}

/** The page side of the `recorder` processor as the recorder uses it. */
export interface RecorderNode extends AudioNode {
  readonly mimeType: string;
  start(): void;
  stop(): void;
  flush(final?: boolean): Promise<Uint8Array>;
}

/** The page side of the `volume-meter` processor. */
export interface VolumeMeterNode extends AudioNode {
  readonly port: MessagePort;
}

/** What a recorder reaches in the web view; tests give their own. */
export interface RecorderEnvironment {
  mediaDevices: Pick<MediaDevices, "getUserMedia" | "enumerateDevices">;
  contextPool: Pick<AudioContextPool, "checkout" | "checkin">;
  createVolumeMeterNode(context: AudioContext): Promise<VolumeMeterNode>;
  createRecorderNode(context: AudioContext): Promise<RecorderNode>;
  createMediaRecorder(stream: MediaStream, options: MediaRecorderOptions): MediaRecorder;
  storage: Pick<AudioStorage, "insert" | "get">;
  localStorage: Pick<Storage, "getItem" | "setItem" | "removeItem">;
}

export function webViewRecorderEnvironment(): RecorderEnvironment {
  return {
    mediaDevices: navigator.mediaDevices,
    contextPool: getAudioContextPool(),
    async createVolumeMeterNode(context) {
      await VolumeMeterWorkletNode.register(context);
      return new VolumeMeterWorkletNode(context, { averaging: VOLUME_METER_DEFAULTS.averaging });
    },
    async createRecorderNode(context) {
      await RecorderWorkletNode.register(context);
      return new RecorderWorkletNode(context);
    },
    createMediaRecorder: (stream, options) => new MediaRecorder(stream, options),
    storage: audioStorage,
    localStorage: window.localStorage,
  };
}

/**
 * For failures that are already on the recorder (`errors`) or in the log where they happened; a
 * caller that does not wait for them need not see them twice.
 */
const alreadyReported = (): void => undefined;

const nonEmpty = (text: string | null | undefined): string | null =>
  text === undefined || text === null || text === "" ? null : text;

const isUsableMicrophone = (device: MediaDeviceInfo) =>
  device.kind === "audioinput" && device.deviceId !== "" && device.label !== "";

/**
 * A recorder of the chosen microphone: MP3 at 16 kbit/s mono through the recorder worklet (or the
 * web view's media recorder), with the level, mute and quiet flags, half-second peaks and the
 * elapsed time; `finish` stores the recording in `AudioStorage`.
 */
export function createRecorder(
  { useNativeEncoder = true, audioFileId, finished = false }: CreateRecorderOptions = {},
  environment?: RecorderEnvironment,
): Recorder {
  const stored = audioFileId !== undefined || finished;
  const env = stored ? undefined : (environment ?? webViewRecorderEnvironment());
  const storage = environment?.storage ?? audioStorage;

  const storedDeviceId = env?.localStorage.getItem(AUDIO_RECORDER_DEVICE_ID_KEY);
  const recorder: Recorder = proxy<Recorder>({
    status: stored ? RecorderStatus.FINISHED : RecorderStatus.STOPPED,
    microphoneAccessStatus: MicrophoneAccessStatus.PENDING,
    errors: { microphoneAccess: null, encoding: null, storage: null },
    audioFileId: audioFileId ?? null,
    audioPeaks: null,
    durationSeconds: 0,
    volume: 0,
    isMuted: false,
    isQuiet: false,
    deviceList: [],
    deviceId: nonEmpty(storedDeviceId),
    get device(): AudioInputDevice | null {
      return this.deviceList.find((device) => device.deviceId === this.deviceId) ?? null;
    },
    setDeviceId: (deviceId) => setDeviceId(deviceId),
    refreshDeviceList: () => refreshDeviceList(),
    retryMicrophoneAccess: () => retryMicrophoneAccess(),
    start: () => start(),
    stop: () => stop(),
    finish: (cancel) => finish(cancel),
  });

  if (stored) {
    if (audioFileId === undefined) return recorder;
    void storage
      .get(audioFileId)
      .then((metadata) => {
        if (!metadata) return;
        recorder.audioPeaks = metadata.peaks ?? new Float32Array(0);
        recorder.durationSeconds = (metadata.durationMs ?? 0) / 1000;
      })
      .catch((error: unknown) => platform.logger.error(error));
    return recorder;
  }
  const { mediaDevices, contextPool, localStorage } = env!;

  // --- private state -------------------------------------------------------------------------
  let context: AudioContext | null = null;
  let graphPending: Promise<void> | null = null;
  let compressor: DynamicsCompressorNode | null = null;
  let meterNode: VolumeMeterNode | null = null;
  let recorderNode: RecorderNode | null = null;
  let destination: MediaStreamAudioDestinationNode | null = null;
  let mediaRecorder: MediaRecorder | null = null;
  let source: MediaStreamAudioSourceNode | null = null;
  let stream: MediaStream | null = null;
  let streamDeviceId: string | null = null;
  let trackHandlers: { track: MediaStreamTrack; type: string; handler: () => void }[] = [];
  let acquisition: { deviceId: string | null; promise: Promise<MediaStream> } | null = null;
  let chunks: BlobPart[] = [];
  const levels = { lastFlush: 0, buffer: [] as number[], data: [] as number[] };
  let muteCounter = 0;
  let flushTimer: ReturnType<typeof setInterval> | undefined;
  const elapsed = createElapsedTimer({
    onTick: (elapsedMs) => (recorder.durationSeconds = elapsedMs / 1000),
  });
  /** Set once finishing has begun: nothing may take hold of the microphone again. */
  let closed = false;
  /** The final encoding is done (worklet path); a retried `finish` only stores. */
  let finalised = false;
  let finishing: Promise<void> | null = null;
  let finishedRecording: Blob | null = null;
  let finishedPeaks: Float32Array | null = null;

  const { logger } = platform;
  const send = (name: Parameters<typeof monitoring.sendEvent>[0], data?: object) =>
    monitoring.sendEvent(name, data);

  subscribeKey(
    recorder,
    "deviceId",
    (deviceId) => {
      if (deviceId) localStorage.setItem(AUDIO_RECORDER_DEVICE_ID_KEY, deviceId);
      else localStorage.removeItem(AUDIO_RECORDER_DEVICE_ID_KEY);
    },
    true,
  );

  /** Resolves once `predicate` holds for the status. */
  function untilStatus(predicate: (status: RecorderStatus) => boolean): Promise<void> {
    if (predicate(recorder.status)) return Promise.resolve();
    return new Promise((resolve) => {
      const unsubscribe = subscribe(
        recorder,
        () => {
          if (!predicate(recorder.status)) return;
          unsubscribe();
          resolve();
        },
        true,
      );
    });
  }

  // --- audio graph ---------------------------------------------------------------------------
  function ensureAudioGraph(): Promise<void> {
    if (context && context.state !== "closed") return Promise.resolve();
    graphPending ??= buildAudioGraph().finally(() => (graphPending = null));
    return graphPending;
  }

  async function buildAudioGraph(): Promise<void> {
    logger.info("Creating audio context");
    const audioContext = await contextPool.checkout();
    const made: AudioNode[] = [];
    try {
      const meter = await env!.createVolumeMeterNode(audioContext);
      made.push(meter);
      const dynamics = audioContext.createDynamicsCompressor();
      made.push(dynamics);
      dynamics.connect(meter);
      if (useNativeEncoder) {
        logger.info("Using native encoder");
        const streamDestination = audioContext.createMediaStreamDestination();
        made.push(streamDestination);
        dynamics.connect(streamDestination);
        const media = env!.createMediaRecorder(streamDestination.stream, {
          audioBitsPerSecond: MEDIA_RECORDER_BITS_PER_SECOND,
        });
        media.onstart = handleStarted;
        media.onresume = handleStarted;
        media.onpause = handleStopped;
        media.onstop = handleStopped;
        media.ondataavailable = (event: BlobEvent) => handleChunk(event.data);
        destination = streamDestination;
        mediaRecorder = media;
      } else {
        logger.info("Using WASM encoder");
        const node = await env!.createRecorderNode(audioContext);
        dynamics.connect(node);
        recorderNode = node;
      }
      meter.port.onmessage = (event: MessageEvent<VolumeMeterMessage>) => handleLevel(event.data);
      audioContext.onstatechange = () => {
        if (audioContext.state === "closed") void stop().catch(alreadyReported);
      };
      context = audioContext;
      compressor = dynamics;
      meterNode = meter;
    } catch (error) {
      for (const node of made) node.disconnect();
      contextPool.checkin(audioContext);
      throw error;
    }
    // Finishing began while the graph was being made: give it back at once.
    if (closed) releaseAudioGraph();
  }

  function releaseAudioGraph(): void {
    compressor?.disconnect();
    recorderNode?.disconnect();
    destination?.disconnect();
    if (meterNode) {
      meterNode.disconnect();
      meterNode.port.onmessage = null;
    }
    if (context) {
      const released = context;
      released.onstatechange = null;
      void released
        .suspend()
        .catch(alreadyReported)
        .then(() => contextPool.checkin(released));
    }
    context = null;
    compressor = null;
    meterNode = null;
    destination = null;
  }

  // --- microphone ----------------------------------------------------------------------------
  /** The stream request, with its effects on the access status, the error and the device. */
  async function requestMicrophone(deviceId: string | null): Promise<MediaStream> {
    let obtained: MediaStream;
    try {
      obtained = await mediaDevices.getUserMedia({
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

  function acquireMicrophone(deviceId: string | null = recorder.deviceId): Promise<MediaStream> {
    if (acquisition?.deviceId === deviceId) return acquisition.promise;
    if (stream && streamDeviceId === deviceId) {
      if (stream.active) return Promise.resolve(stream);
      releaseMicrophone();
    }
    const previous = acquisition;
    const promise = (async () => {
      if (previous) {
        await previous.promise.catch(alreadyReported);
        releaseMicrophone();
      }
      try {
        await ensureAudioGraph();
      } catch (cause) {
        // Without its graph (say, a worklet module that would not load) nothing can be recorded.
        const error = toError(cause);
        recorder.errors.encoding = error;
        logger.error(error);
        throw error;
      }
      if (closed) throw new Error("The recording has ended");
      const obtained = await requestMicrophone(deviceId);
      if (closed) {
        // Finishing began while the microphone was being opened: let go of it at once.
        for (const track of obtained.getTracks()) track.stop();
        return obtained;
      }
      holdStream(obtained, deviceId ?? recorder.deviceId);
      return obtained;
    })();
    acquisition = { deviceId, promise };
    void promise.catch(alreadyReported).finally(() => {
      if (acquisition?.promise === promise) acquisition = null;
    });
    return promise;
  }

  function holdStream(obtained: MediaStream, deviceId: string | null): void {
    stream = obtained;
    streamDeviceId = deviceId;
    source = context!.createMediaStreamSource(obtained);
    source.connect(compressor!);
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
        ["ended", () => void stop().catch(alreadyReported)],
      ];
      for (const [type, handler] of handlers) {
        track.addEventListener(type, handler);
        trackHandlers.push({ track, type, handler });
      }
    }
  }

  function releaseMicrophone(): void {
    for (const { track, type, handler } of trackHandlers) track.removeEventListener(type, handler);
    trackHandlers = [];
    for (const track of stream?.getTracks() ?? []) track.stop();
    source?.disconnect();
    source = null;
    stream = null;
    streamDeviceId = null;
  }

  async function refreshDeviceList(): Promise<void> {
    const usable = async () =>
      (await mediaDevices.enumerateDevices())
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
        const probe = await requestMicrophone(null);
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

  // --- levels --------------------------------------------------------------------------------
  function handleLevel(message: VolumeMeterMessage): void {
    if (message.type === VolumeMeterMessageType.THRESHOLD) {
      recorder.isQuiet = message.isQuiet;
      return;
    }
    const level = message.volumes.reduce((max, entry) => Math.max(max, entry.value), 0);
    const silent = level < SILENCE_LEVEL;
    if (silent && !recorder.isMuted) {
      // Silent messages since creation or the last unmute; not reset by a single loud one.
      muteCounter += 1;
      if (muteCounter >= SILENT_MESSAGES_BEFORE_MUTED) {
        recorder.isMuted = true;
        send("microphone-muted");
      }
    } else if (!silent && recorder.isMuted) {
      muteCounter = 0;
      recorder.isMuted = false;
      send("microphone-unmuted");
    }
    const volume = Math.max(level, LEVEL_FLOOR);
    recorder.volume = volume;
    if (recorder.status === RecorderStatus.STARTED) addLevel(volume);
  }

  function addLevel(level: number): void {
    levels.buffer.push(level);
    if (Date.now() - levels.lastFlush >= PEAK_INTERVAL_MS) flushLevels();
  }

  function flushLevels(): void {
    if (levels.buffer.length === 0) return;
    const mean = levels.buffer.reduce((sum, value) => sum + value, 0) / levels.buffer.length;
    levels.data.push(Math.max(mean, LEVEL_FLOOR));
    levels.lastFlush = Date.now();
    levels.buffer = [];
  }

  // --- encoded audio -------------------------------------------------------------------------
  /** True when recording on a stream that has ended: the error is set and the recording paused. */
  async function checkStream(): Promise<void> {
    if (recorder.status !== RecorderStatus.STARTED || stream?.active) return;
    recorder.errors.microphoneAccess = new MicrophoneAccessError(
      RecorderMessages.AUDIO_STREAM_LOST,
      {
        context: { deviceId: recorder.deviceId },
      },
    );
    await stop();
  }

  async function flushEncodedAudio(final = false): Promise<void> {
    await checkStream();
    if (!recorderNode) return;
    let bytes: Uint8Array;
    try {
      bytes = await recorderNode.flush(final);
    } catch (cause) {
      const error = toError(cause);
      recorder.errors.encoding = error;
      throw error;
    }
    if (bytes.length > 0) chunks.push(bytes as Uint8Array<ArrayBuffer>);
    recorder.errors.encoding = null;
  }

  /** The once-a-second flush: its first failure stops the recording, keeping its samples. */
  function periodicFlush(): void {
    flushEncodedAudio().catch((error: unknown) => {
      logger.error(error);
      if (recorder.status === RecorderStatus.STARTED) {
        stop().catch(alreadyReported); // its own flush retries the samples; a failure is on the recorder
      }
    });
  }

  function handleChunk(data: Blob): void {
    if (data.size === 0) return;
    void checkStream().catch(alreadyReported);
    chunks.push(data);
  }

  function handleStarted(): void {
    if (recorder.status !== RecorderStatus.STARTING) return;
    recorder.status = RecorderStatus.STARTED;
    elapsed.start();
  }

  function handleStopped(): void {
    if (recorder.status !== RecorderStatus.STOPPING) return;
    recorder.status = RecorderStatus.STOPPED;
    elapsed.stop();
  }

  // --- operations ----------------------------------------------------------------------------
  async function start(): Promise<void> {
    if (recorder.status !== RecorderStatus.STOPPED) return;
    recorder.status = RecorderStatus.STARTING;
    if (!stream?.active) {
      try {
        await acquireMicrophone();
      } catch {
        if (recorder.status === RecorderStatus.STARTING) recorder.status = RecorderStatus.STOPPED;
        return;
      }
    }
    // `finish` may have begun while the microphone was being opened.
    if (recorder.status !== RecorderStatus.STARTING) return;
    const resumed = recorder.durationSeconds !== 0;
    if (mediaRecorder) {
      if (mediaRecorder.state === "inactive") mediaRecorder.start(MEDIA_RECORDER_SLICE_MS);
      else if (mediaRecorder.state === "paused") mediaRecorder.resume();
    } else {
      recorder.status = RecorderStatus.STARTED;
      clearInterval(flushTimer);
      flushTimer = setInterval(periodicFlush, ENCODED_AUDIO_FLUSH_MS);
      recorderNode!.start();
      elapsed.start();
    }
    send(resumed ? "recording-resumed" : "recording-started", { nativeEncoder: useNativeEncoder });
  }

  async function stop(): Promise<void> {
    if (recorder.status !== RecorderStatus.STARTED) return;
    try {
      if (mediaRecorder) {
        recorder.status = RecorderStatus.STOPPING;
        mediaRecorder.requestData();
        mediaRecorder.pause();
      } else {
        recorder.status = RecorderStatus.STOPPED;
        recorderNode!.stop();
        elapsed.stop();
        clearInterval(flushTimer);
        flushTimer = undefined;
        await flushEncodedAudio();
      }
    } finally {
      send("recording-paused");
    }
  }

  async function setDeviceId(deviceId: string): Promise<void> {
    if (deviceId === recorder.deviceId) return;
    recorder.deviceId = deviceId;
    send("change-audio-device", { device: deviceId });
    releaseMicrophone();
    if (recorder.status === RecorderStatus.STARTED) {
      await stop().catch(alreadyReported);
      await untilStatus((status) => status !== RecorderStatus.STOPPING);
      await start();
    } else if (recorder.status === RecorderStatus.STOPPED) {
      await acquireMicrophone().catch(alreadyReported);
    }
  }

  function retryMicrophoneAccess(): void {
    if (
      recorder.microphoneAccessStatus !== MicrophoneAccessStatus.DENIED ||
      recorder.status !== RecorderStatus.STOPPED
    ) {
      return;
    }
    void refreshDeviceList().catch((error: unknown) => logger.error(error));
    void acquireMicrophone().catch(alreadyReported);
  }

  function finish(cancel = false): Promise<void> {
    if (
      recorder.status === RecorderStatus.FINISHED ||
      recorder.status === RecorderStatus.CANCELLED
    ) {
      return Promise.resolve();
    }
    finishing ??= runFinish(cancel).finally(() => (finishing = null));
    return finishing;
  }

  async function runFinish(cancel: boolean): Promise<void> {
    if (recorder.status !== RecorderStatus.FINISHING) {
      // A start still waiting for the microphone is abandoned rather than waited for.
      if (recorder.status === RecorderStatus.STARTED) await stop().catch(alreadyReported);
      await untilStatus(
        (status) => status === RecorderStatus.STOPPED || status === RecorderStatus.STARTING,
      );
      recorder.status = RecorderStatus.FINISHING;
      closed = true;
      releaseMicrophone();
      try {
        if (mediaRecorder) {
          const media = mediaRecorder;
          media.onstart = media.onresume = media.onpause = media.onstop = null;
          media.ondataavailable = null;
          if (media.state !== "inactive") {
            media.requestData();
            media.stop();
          }
          finalised = true;
        } else if (recorderNode) {
          recorderNode.stop();
          elapsed.stop();
          clearInterval(flushTimer);
          flushTimer = undefined;
          if (!cancel) await finaliseEncoding();
        }
      } finally {
        releaseAudioGraph();
        flushLevels();
      }
    } else {
      // Another try after a failed one: the screens show this attempt, not the last failure.
      recorder.errors.storage = null;
      recorder.errors.encoding = null;
      if (!finalised && !cancel) await finaliseEncoding();
    }

    if (cancel) {
      recorder.status = RecorderStatus.CANCELLED;
      send("recording-cancelled");
      chunks = [];
      return;
    }

    // Made once: a retried store sends the very same recording.
    const peaks = (finishedPeaks ??= Float32Array.from(levels.data));
    const type = mediaRecorder ? mediaRecorder.mimeType || "audio/*" : "audio/mpeg";
    const recording = (finishedRecording ??= new Blob(chunks, { type }));
    let id: string;
    try {
      id = await storage.insert(recording, {
        // Rounded up, but not by a float's last bit (2.0005 s is 2001 ms, 2 s is 2000 ms).
        durationMs: Math.ceil(Math.round(recorder.durationSeconds * 1e6) / 1000),
        peaks,
      });
    } catch (cause) {
      // The recording stays in memory and `finish` may be called again.
      const error = toError(cause);
      recorder.errors.storage = error;
      logger.error(error);
      throw error;
    }
    recorder.errors.storage = null;
    recorder.audioFileId = id;
    recorder.audioPeaks = peaks;
    recorder.status = RecorderStatus.FINISHED;
    send("recording-finished");
    chunks = [];
    finishedRecording = null;
  }

  /** The last flush of the worklet path; a failure keeps everything for another `finish`. */
  async function finaliseEncoding(): Promise<void> {
    try {
      await flushEncodedAudio(true);
      finalised = true;
    } catch (error) {
      logger.error(error);
      throw error;
    }
  }

  void refreshDeviceList().catch((error: unknown) => logger.error(error));
  void acquireMicrophone().catch(alreadyReported);

  return recorder;
}
