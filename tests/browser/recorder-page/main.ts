// A page with the front end's real audio area and nothing else: the browser test drives a
// recording through it the way a consultation does.
import { subscribe } from "valtio/vanilla";
import {
  MicrophoneAccessStatus,
  RecorderStatus,
  audioStorage,
  createRecorder,
  type Recorder,
} from "../../../apps/app-native/src/audio";
import { platform } from "../../../apps/app-native/src/platform";

// No host here: the services the recorder uses, as plain stand-ins.
platform
  .bind("logger", {
    debug: (message) => console.debug(message),
    info: (message) => console.info(message),
    warn: (message) => console.warn(message),
    error: (value) => console.error(value),
  })
  .bind("wakeLock", { request: async () => {}, release: async () => {} });

function until(recorder: Recorder, holds: (recorder: Recorder) => boolean): Promise<void> {
  if (holds(recorder)) return Promise.resolve();
  return new Promise((resolve) => {
    const unsubscribe = subscribe(recorder, () => {
      if (!holds(recorder)) return;
      unsubscribe();
      resolve();
    });
  });
}

function toBase64(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

export interface RecordingResult {
  status: number;
  durationSeconds: number;
  durationMs: number;
  peaks: number;
  type: string;
  entries: number;
  mp3: string;
  errors: string[];
}

async function recordFor(seconds: number): Promise<RecordingResult> {
  // Recordings belong to the signed-in user, as in the app.
  audioStorage.setOwner("recorder-page-user");
  const recorder = createRecorder({ useNativeEncoder: false });
  await until(recorder, (r) => r.microphoneAccessStatus !== MicrophoneAccessStatus.PENDING);
  if (recorder.microphoneAccessStatus !== MicrophoneAccessStatus.GRANTED) {
    throw new Error(`microphone: ${recorder.errors.microphoneAccess?.message}`);
  }
  await recorder.start();
  if (recorder.status !== RecorderStatus.STARTED) throw new Error(`status ${recorder.status}`);
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  await recorder.finish();
  const id = recorder.audioFileId!;
  const metadata = await audioStorage.get(id);
  // Past the 30 s cache the blob would come from the database; read it from there now.
  audioStorage.dataCache.delete(id);
  const blob = (await audioStorage.getData(id))!;
  return {
    status: recorder.status,
    durationSeconds: recorder.durationSeconds,
    durationMs: metadata!.durationMs,
    peaks: metadata!.peaks!.length,
    type: blob.type,
    entries: (await audioStorage.list()).length,
    mp3: toBase64(new Uint8Array(await blob.arrayBuffer())),
    errors: [recorder.errors.microphoneAccess, recorder.errors.encoding, recorder.errors.storage]
      .filter((error) => error !== null)
      .map((error) => String(error)),
  };
}

declare global {
  interface Window {
    recordFor: typeof recordFor;
  }
}
window.recordFor = recordFor;
