// The session's public face: the cloud service's client, the sign-in state, and the account state
// (user, plan, usage, flags, per-user settings) that other areas read or change.
export { getApiClient, setAccessTokenProvider } from "./apiClient";
export type { ApiResult } from "./apiClient";
export type {
  CodesSuggestionResponse,
  CreateTemplateInput,
  DocumentTemplate,
  PlanLimit,
  Speciality,
  Subscription,
  TemplateHeadings,
  User,
  UserProfile,
  UserTemplate,
} from "./api-types";

export type { TokenRecord } from "./tokenStorage";

export {
  authStore,
  signIn,
  signOut,
  restoreSession,
  resumeSession,
  scheduleTokenRefresh,
  handleAuthSuccess,
  startAuth,
  listenToAuthEvents,
} from "./authStore";

export {
  FeatureFlag,
  defaultFeatureFlags,
  featureFlagStore,
  isFeatureEnabled,
} from "./featureFlags";

export {
  userStore,
  fetchSubscription,
  updateProfile,
  loadAccountData,
  startSubscriptionPolling,
  stopSubscriptionPolling,
} from "./userStore";

export {
  userSettings,
  defaultUserSettings,
  userSettingsKey,
  onboardingKey,
  forgetDefaultSummaryTemplate,
  setDefaultSummaryTemplate,
  setDefaultLetterTemplate,
  setDefaultCodeSystem,
  setUseNativeAudioEncoder,
} from "./userSettings";

export { startAudioHousekeeping } from "./audioHousekeeping";
export { startSession, startAccount } from "./startSession";
export { useAuth, useUser, useFeatureFlags, useUserSettings } from "./hooks";
export { apiServerUrl } from "./config";
