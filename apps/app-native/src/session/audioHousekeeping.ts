// Two rules of the audio store tied to the account: emptied whenever the flags load with
// "configure-disable-audio-storage" on; pruned by age at every change of user and then hourly.
import { subscribeKey } from "valtio/utils";
import { audioStorage } from "../audio";
import { platform } from "../platform";
import { FeatureFlag, featureFlagStore, isFeatureEnabled } from "./featureFlags";
import { userStore } from "./userStore";

/** What the housekeeping needs of the audio store. */
export interface AudioHousekeepingTarget {
  prune(hours: number): Promise<unknown>;
  clear(): Promise<unknown>;
}

export const audioRetentionHours = 24;
export const internalAudioRetentionHours = 7 * 24;
export const audioPruneIntervalMs = 60 * 60 * 1000;

/** Starts both rules; returns the undo. */
export function startAudioHousekeeping(audio: AudioHousekeepingTarget = audioStorage): () => void {
  const logFailure = (failure: unknown) => platform.logger.error(failure);

  const offFlags = subscribeKey(featureFlagStore, "featureFlags", (flags) => {
    if (isFeatureEnabled(FeatureFlag.CONFIGURE_DISABLE_AUDIO_STORAGE, flags)) {
      audio.clear().catch(logFailure);
    }
  });

  let timer: ReturnType<typeof setInterval> | undefined;
  const offUser = subscribeKey(userStore, "user", () => {
    clearInterval(timer);
    const hours = userStore.isInternalUser ? internalAudioRetentionHours : audioRetentionHours;
    const prune = () => audio.prune(hours).catch(logFailure);
    void prune();
    timer = setInterval(() => void prune(), audioPruneIntervalMs);
  });

  return () => {
    offFlags();
    offUser();
    clearInterval(timer);
  };
}
