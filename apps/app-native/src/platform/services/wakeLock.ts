import { invoke } from "../transport";

export interface WakeLockService {
  /** Keeps the system and the display awake; fails when either hold fails. */
  request(): Promise<void>;
  /** Releases both holds. */
  release(): Promise<void>;
}

export function createWakeLock(): WakeLockService {
  return {
    request: async () => {
      await Promise.all([
        invoke("plugin:nosleep|block", { noSleepType: "PreventUserIdleSystemSleep" }),
        invoke("plugin:nosleep|block", { noSleepType: "PreventUserIdleDisplaySleep" }),
      ]);
    },
    release: () => invoke<void>("plugin:nosleep|unblock"),
  };
}
