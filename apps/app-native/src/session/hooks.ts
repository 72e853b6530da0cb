import { useSnapshot } from "valtio";
import { authStore } from "./authStore";
import { featureFlagStore } from "./featureFlags";
import { userSettings } from "./userSettings";
import { userStore } from "./userStore";

export const useAuth = () => useSnapshot(authStore);

export const useUser = () => {
  // The usage warnings read the usage flag too: render again when it changes.
  void useSnapshot(featureFlagStore).featureFlags["feature-account-usage"];
  return useSnapshot(userStore);
};

export const useFeatureFlags = () => useSnapshot(featureFlagStore).featureFlags;

export const useUserSettings = () => useSnapshot(userSettings);
