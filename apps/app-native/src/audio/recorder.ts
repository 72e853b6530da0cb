import { proxy, subscribe } from "valtio/vanilla";
import { subscribeKey } from "valtio/vanilla/utils";
import { monitoring } from "../monitoring";
import { MicrophoneAccessError, platform, toError } from "../platform";
import { AudioGraph } from "./audioGraph";
import { audioStorage } from "./AudioStorage";
import { createElapsedTimer } from "./elapsedTimer";
import type { Encoder, EncoderEvents } from "./encoders/Encoder";
import { createMediaRecorderEncoder } from "./encoders/MediaRecorderEncoder";
import { createWorkletMp3Encoder } from "./encoders/WorkletMp3Encoder";
import { LevelMeter } from "./levels";
import { Microphone } from "./microphone";
import { PendingRecording, loadStoredRecording } from "./recording";
import { webViewRecorderEnvironment, type RecorderEnvironment } from "./recorderEnvironment";
import {
  AUDIO_RECORDER_DEVICE_ID_KEY,
  MicrophoneAccessStatus,
  RecorderMessages,
  RecorderStatus,
  alreadyReported,
  type AudioInputDevice,
  type CreateRecorderOptions,
  type Recorder,
} from "./recorderTypes";

const nonEmpty = (text: string | null | undefined): string | null =>
  text === undefined || text === null || text === "" ? null : text;

/**
 * A recorder of the chosen microphone: MP3 at 16 kbit/s mono through the recorder worklet (or the
 * web view's media recorder), with the level, mute and quiet flags, half-second peaks and the
 * elapsed time; `finish` stores the recording in `AudioStorage`.
 *
 * The recorder itself is the status machine; the microphone, the audio graph with its encoder, the
 * level meter and the pending recording are pieces of their own.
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
    awaitingGesture: false,
    deviceList: [],
    deviceId: nonEmpty(storedDeviceId),
    get device(): AudioInputDevice | null {
      return this.deviceList.find((device) => device.deviceId === this.deviceId) ?? null;
    },
    setDeviceId: (deviceId) => setDeviceId(deviceId),
    refreshDeviceList: () => microphone.refreshDeviceList(),
    retryMicrophoneAccess: () => retryMicrophoneAccess(),
    start: () => start(),
    stop: () => stop(),
    finish: (cancel) => finish(cancel),
  });

  if (stored) {
    if (audioFileId !== undefined) loadStoredRecording(recorder, storage, audioFileId);
    return recorder;
  }
  const live = env!;
  const { logger } = platform;
  const send = (name: Parameters<typeof monitoring.sendEvent>[0], data?: object) =>
    monitoring.sendEvent(name, data);

  // --- private state -------------------------------------------------------------------------
  let graph: AudioGraph | null = null;
  let graphPending: Promise<void> | null = null;
  /**
   * The encoder of the last graph; it outlives the graph's release for a retried `finish`, and is
   * let go once the recording is stored or thrown away: its nodes would keep their closed context,
   * with the context's worklet thread, alive for as long as the recorder.
   */
  let encoder: Encoder | null = null;
  const recording = new PendingRecording();
  const levels = new LevelMeter(recorder, send);
  const elapsed = createElapsedTimer({
    onTick: (elapsedMs) => (recorder.durationSeconds = elapsedMs / 1000),
  });
  /** Set once finishing has begun: nothing may take hold of the microphone again. */
  let closed = false;
  /** The final encoding is done; a retried `finish` only stores. */
  let finalised = false;
  let finishing: Promise<void> | null = null;

  const microphone = new Microphone(live.mediaDevices, {
    recorder,
    send,
    get closed() {
      return closed;
    },
    prepare: prepareAudioGraph,
    feed: (stream) => graph!.feed(stream),
    ended: () => void stop().catch(alreadyReported),
  });

  const encoderEvents: EncoderEvents = {
    started: confirmStarted,
    stopped: confirmStopped,
    checkStream,
    audio: (part) => recording.append(part),
    encoded: (error) => (recorder.errors.encoding = error),
    failed(error) {
      // The first failure of the once-a-second encoding pauses the recording, keeping its
      // samples: the pause's own flush tries them again, and a failure stays on the recorder.
      logger.error(error);
      if (recorder.status === RecorderStatus.STARTED) stop().catch(alreadyReported);
    },
  };

  subscribeKey(
    recorder,
    "deviceId",
    (deviceId) => {
      if (deviceId) live.localStorage.setItem(AUDIO_RECORDER_DEVICE_ID_KEY, deviceId);
      else live.localStorage.removeItem(AUDIO_RECORDER_DEVICE_ID_KEY);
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
    if (graph && !graph.isClosed) return Promise.resolve();
    graphPending ??= buildAudioGraph().finally(() => (graphPending = null));
    return graphPending;
  }

  async function buildAudioGraph(): Promise<void> {
    const built = await AudioGraph.build(
      live,
      useNativeEncoder ? createMediaRecorderEncoder : createWorkletMp3Encoder,
      {
        level: (message) => levels.handle(message, recorder.status === RecorderStatus.STARTED),
        closed: () => void stop().catch(alreadyReported),
        waitingForGesture: (waiting) => (recorder.awaitingGesture = waiting),
      },
      encoderEvents,
    );
    graph = built;
    encoder = built.encoder;
    // Finishing began while the graph was being made: give it back at once.
    if (closed) releaseAudioGraph();
  }

  /** The graph a new stream will feed; without it (say, a worklet module that would not load) nothing can be recorded. */
  async function prepareAudioGraph(): Promise<void> {
    try {
      await ensureAudioGraph();
    } catch (cause) {
      const error = toError(cause);
      recorder.errors.encoding = error;
      logger.error(error);
      throw error;
    }
  }

  function releaseAudioGraph(): void {
    graph?.release();
    graph = null;
  }

  // --- status machine ------------------------------------------------------------------------
  /** The encoder records: STARTING → STARTED. */
  function confirmStarted(): void {
    if (recorder.status !== RecorderStatus.STARTING) return;
    recorder.status = RecorderStatus.STARTED;
    elapsed.start();
  }

  /** The encoder has paused: STOPPING → STOPPED. */
  function confirmStopped(): void {
    if (recorder.status === RecorderStatus.STOPPING) paused();
  }

  function paused(): void {
    recorder.status = RecorderStatus.STOPPED;
    elapsed.stop();
  }

  /** Recording on a stream that has ended: the error is set and the recording paused. */
  async function checkStream(): Promise<void> {
    if (recorder.status !== RecorderStatus.STARTED || microphone.active) return;
    recorder.errors.microphoneAccess = new MicrophoneAccessError(
      RecorderMessages.AUDIO_STREAM_LOST,
      { context: { deviceId: recorder.deviceId } },
    );
    await stop();
  }

  async function start(): Promise<void> {
    if (recorder.status !== RecorderStatus.STOPPED) return;
    recorder.status = RecorderStatus.STARTING;
    if (!microphone.active) {
      try {
        await microphone.acquire();
      } catch {
        if (recorder.status === RecorderStatus.STARTING) recorder.status = RecorderStatus.STOPPED;
        return;
      }
    }
    // `finish` may have begun while the microphone was being opened.
    if (recorder.status !== RecorderStatus.STARTING) return;
    const resumed = recorder.durationSeconds !== 0;
    const current = encoder!;
    if (!current.confirmsLater) confirmStarted();
    current.start();
    send(resumed ? "recording-resumed" : "recording-started", { nativeEncoder: useNativeEncoder });
  }

  async function stop(): Promise<void> {
    if (recorder.status !== RecorderStatus.STARTED) return;
    try {
      const current = encoder!;
      if (current.confirmsLater) recorder.status = RecorderStatus.STOPPING;
      else paused();
      await current.pause();
    } finally {
      send("recording-paused");
    }
  }

  async function setDeviceId(deviceId: string): Promise<void> {
    if (deviceId === recorder.deviceId) return;
    recorder.deviceId = deviceId;
    send("change-audio-device", { device: deviceId });
    microphone.release();
    if (recorder.status === RecorderStatus.STARTED) {
      await stop().catch(alreadyReported);
      await untilStatus((status) => status !== RecorderStatus.STOPPING);
      await start();
    } else if (recorder.status === RecorderStatus.STOPPED) {
      await microphone.acquire().catch(alreadyReported);
    }
  }

  function retryMicrophoneAccess(): void {
    if (
      recorder.microphoneAccessStatus !== MicrophoneAccessStatus.DENIED ||
      recorder.status !== RecorderStatus.STOPPED
    ) {
      return;
    }
    void microphone.refreshDeviceList().catch((error: unknown) => logger.error(error));
    void microphone.acquire().catch(alreadyReported);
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
      microphone.release();
      try {
        encoder?.end();
        elapsed.stop();
        if (!cancel) await finaliseEncoding();
      } finally {
        releaseAudioGraph();
        levels.flushPeaks();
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
      encoder?.discard();
      encoder = null;
      recording.discard();
      return;
    }

    let stored: { id: string; peaks: Float32Array };
    try {
      stored = await recording.store(storage, {
        type: encoder?.mimeType ?? "audio/mpeg",
        durationSeconds: recorder.durationSeconds,
        peaks: levels.peaks,
      });
    } catch (cause) {
      // The recording stays in memory and `finish` may be called again.
      const error = toError(cause);
      recorder.errors.storage = error;
      logger.error(error);
      throw error;
    }
    recorder.errors.storage = null;
    recorder.audioFileId = stored.id;
    recorder.audioPeaks = stored.peaks;
    recorder.status = RecorderStatus.FINISHED;
    encoder = null;
    send("recording-finished");
  }

  /** The encoder's last audio; a failure keeps everything for another `finish`. */
  async function finaliseEncoding(): Promise<void> {
    try {
      await encoder?.finalise();
      finalised = true;
    } catch (error) {
      logger.error(error);
      throw error;
    }
  }

  void microphone.refreshDeviceList().catch((error: unknown) => logger.error(error));
  void microphone.acquire().catch(alreadyReported);

  return recorder;
}
