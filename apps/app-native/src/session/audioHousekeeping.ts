// Rules of the audio store tied to the account: its entries belong to the signed-in user; the
// user's entries are emptied whenever the flags load with "configure-disable-audio-storage" on;
// entries are pruned by age at every change of user and then hourly.
import { subscribeKey } from "valtio/utils";
import { audioStorage, type AudioStorage, type OtherRetention } from "../audio";
import { platform } from "../platform";
import { FeatureFlag, featureFlagStore, isFeatureEnabled } from "./featureFlags";
import { userStore } from "./userStore";

/** What the housekeeping needs of the audio store. */
export type AudioHousekeepingTarget = Pick<AudioStorage, "setOwner" | "prune" | "clear">;

export const audioRetentionHours = 24;
export const internalAudioRetentionHours = 7 * 24;
export const audioPruneIntervalMs = 60 * 60 * 1000;
/**
 * Entries without an owner go with the ordinary retention; other users' entries with the longest
 * any user has, so that none of them goes before its owner's own rule would take it.
 */
export const otherAudioRetention: OtherRetention = {
  unownedHours: audioRetentionHours,
  otherOwnersHours: internalAudioRetentionHours,
};

/** Starts both rules; returns the undo. */
export function startAudioHousekeeping(audio: AudioHousekeepingTarget = audioStorage): () => void {
  const logFailure = (failure: unknown) => platform.logger.error(failure);

  const clearWhenDisabled = () => {
    if (isFeatureEnabled(FeatureFlag.CONFIGURE_DISABLE_AUDIO_STORAGE)) {
      audio.clear().catch(logFailure);
    }
  };
  const offFlags = subscribeKey(featureFlagStore, "featureFlags", clearWhenDisabled);

  let timer: ReturnType<typeof setInterval> | undefined;
  // In step with the change, so that nothing lists or inserts under the previous owner.
  const offUser = subscribeKey(
    userStore,
    "user",
    (user) => {
      audio.setOwner(user?.id);
      clearInterval(timer);
      const hours = userStore.isInternalUser ? internalAudioRetentionHours : audioRetentionHours;
      const prune = () => audio.prune(hours, otherAudioRetention).catch(logFailure);
      void prune();
      timer = setInterval(() => void prune(), audioPruneIntervalMs);
      // The flags may have loaded before the user did: their clearing then had no owner.
      if (user) clearWhenDisabled();
    },
    true,
  );

  return () => {
    offFlags();
    offUser();
    clearInterval(timer);
  };
}
