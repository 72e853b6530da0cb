// A recorder for playback tests: the store's fields as a plain valtio record, operations as mocks.
import { proxy } from "valtio";
import { vi } from "vitest";
import {
  MicrophoneAccessStatus,
  RecorderStatus,
  type AudioInputDevice,
  type Recorder,
} from "../../audio";

export function fakeRecorder(fields: Partial<Recorder> = {}) {
  const recorder = proxy({
    status: RecorderStatus.STOPPED as RecorderStatus,
    microphoneAccessStatus: MicrophoneAccessStatus.GRANTED as MicrophoneAccessStatus,
    errors: { microphoneAccess: null, encoding: null, storage: null },
    audioFileId: null,
    audioPeaks: null,
    durationSeconds: 0,
    volume: 0,
    isMuted: false,
    isQuiet: false,
    awaitingGesture: false,
    deviceList: [] as AudioInputDevice[],
    deviceId: null,
    get device(): AudioInputDevice | null {
      return this.deviceList.find((device) => device.deviceId === this.deviceId) ?? null;
    },
    setDeviceId: vi.fn<(deviceId: string) => Promise<void>>(() => Promise.resolve()),
    refreshDeviceList: vi.fn(() => Promise.resolve()),
    retryMicrophoneAccess: vi.fn(),
    start: vi.fn(() => Promise.resolve()),
    stop: vi.fn(() => Promise.resolve()),
    finish: vi.fn<(cancel?: boolean) => Promise<void>>(() => Promise.resolve()),
    ...fields,
  } satisfies Recorder);
  return recorder;
}
