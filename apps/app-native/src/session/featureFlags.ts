// Feature flags: built-in defaults, overridden by the cloud service's answer.
import { proxy } from "valtio";
import { platform } from "../platform";
import { getApiClient } from "./apiClient";
import type { FeatureFlagMap } from "./api-types";

export const FeatureFlag = {
  CONFIGURE_LETTERS_FROM_SUMMARY: "configure-generate-letters-from-summary",
  CONFIGURE_DISABLE_AUDIO_STORAGE: "configure-disable-audio-storage",
  FEATURE_ACCOUNT_USAGE: "feature-account-usage",
  FEATURE_ARTIFACTS_IN_MAIN_WINDOW: "feature-documents-in-main-window",
  FEATURE_CUSTOM_TEMPLATES: "feature-custom-templates",
  FEATURE_FILE_NOTE_WORKFLOW: "feature-file-note-workflow",
  FEATURE_LOCAL_STORAGE: "feature-local-storage",
  FEATURE_MEDICAL_CODING: "feature-medical-coding",
  FEATURE_STANDALONE_DICTATION: "feature-standalone-dictation",
  FEATURE_EPIC_EHR_SAVE_TO_RECORD: "feature-epic-ehr-save-to-record",
} as const;
export type FeatureFlag = (typeof FeatureFlag)[keyof typeof FeatureFlag];

export const defaultFeatureFlags: Readonly<Record<FeatureFlag, boolean>> = {
  [FeatureFlag.CONFIGURE_LETTERS_FROM_SUMMARY]: true,
  [FeatureFlag.CONFIGURE_DISABLE_AUDIO_STORAGE]: false,
  [FeatureFlag.FEATURE_ACCOUNT_USAGE]: false,
  [FeatureFlag.FEATURE_ARTIFACTS_IN_MAIN_WINDOW]: true,
  [FeatureFlag.FEATURE_CUSTOM_TEMPLATES]: false,
  [FeatureFlag.FEATURE_FILE_NOTE_WORKFLOW]: false,
  [FeatureFlag.FEATURE_LOCAL_STORAGE]: false,
  [FeatureFlag.FEATURE_MEDICAL_CODING]: false,
  [FeatureFlag.FEATURE_STANDALONE_DICTATION]: true,
  [FeatureFlag.FEATURE_EPIC_EHR_SAVE_TO_RECORD]: false,
};

export interface FeatureFlagState {
  /** Flag key to value: the defaults until the service answers, and whenever it does not. */
  featureFlags: FeatureFlagMap;
  /** False until the first fetch has finished. */
  loaded: boolean;
  fetchFeatureFlags: (isCurrent?: () => boolean) => Promise<void>;
}

/**
 * GET "/v1/feature-flags" with "x-app-version"; never fails: any failure gives the defaults. The
 * flags are the signed-in user's: an answer for which `isCurrent` no longer holds (the user has
 * changed meanwhile) is dropped.
 */
export async function fetchFeatureFlags(isCurrent: () => boolean = () => true): Promise<void> {
  let flags: FeatureFlagMap = { ...defaultFeatureFlags };
  try {
    const version = await platform.appInfo.getVersion();
    const { data, response } = await getApiClient().GET("/v1/feature-flags", {
      params: { header: { "x-app-version": version } },
    });
    if (response.ok && data && typeof data === "object" && !Array.isArray(data)) {
      flags = { ...defaultFeatureFlags, ...data };
    }
  } catch (failure) {
    platform.logger.warn(`Feature flags unavailable, using the defaults: ${String(failure)}`);
  }
  if (!isCurrent()) return;
  featureFlagStore.featureFlags = flags;
  featureFlagStore.loaded = true;
}

export const featureFlagStore = proxy<FeatureFlagState>({
  featureFlags: { ...defaultFeatureFlags },
  loaded: false,
  fetchFeatureFlags,
});

/** A flag is on only when its value is the boolean true. */
export function isFeatureEnabled(
  flag: FeatureFlag,
  flags: FeatureFlagMap = featureFlagStore.featureFlags,
): boolean {
  return flags[flag] === true;
}
