// The session's public face: the cloud service's client, the token and sign-in state, and the
// account state (user, plan, usage, flags, per-user settings).
export {
  getApiClient,
  getAccountsClient,
  authMiddleware,
  setAccessTokenProvider,
  createServiceClient,
} from "./apiClient";
export type { ApiClient, AccountsClient, ApiResult } from "./apiClient";
export type * from "./api-types";

export type { SecretStore } from "./secretStore";
export { platformSecretStore } from "./secretStore";
export {
  TokenStorage,
  tokenStorage,
  tokenStorageKey,
  withExpiresAt,
  isTokenExpired,
  readTokenRecord,
} from "./tokenStorage";
export type { TokenRecord } from "./tokenStorage";

export {
  authStore,
  signIn,
  signOut,
  restoreSession,
  resumeSession,
  refreshAccessToken,
  refreshIfExpired,
  scheduleTokenRefresh,
  handleAuthSuccess,
  handleAuthError,
  startAuth,
  listenToAuthEvents,
  refreshDelayOf,
  refreshLeadMs,
  minimumRefreshDelayMs,
  refreshRetryMs,
  maximumRetryMs,
  isDefiniteRefusal,
  retryDelayAfter,
} from "./authStore";
export type { AuthState } from "./authStore";

export {
  FeatureFlag,
  defaultFeatureFlags,
  featureFlagStore,
  fetchFeatureFlags,
  isFeatureEnabled,
} from "./featureFlags";
export type { FeatureFlagState } from "./featureFlags";

export {
  userStore,
  displayNameOf,
  fetchProfile,
  fetchSubscription,
  fetchUsage,
  updateProfile,
  loadAccountData,
  startSubscriptionPolling,
  stopSubscriptionPolling,
} from "./userStore";
export type { UserState } from "./userStore";

export {
  userSettings,
  defaultUserSettings,
  userSettingsVersion,
  userSettingsKey,
  onboardingKey,
  loadUserSettings,
  saveUserSettings,
  migrateUserSettings,
  setDefaultSummaryTemplate,
  forgetDefaultSummaryTemplate,
  setDefaultLetterTemplate,
  setDefaultCodeSystem,
  setUseNativeAudioEncoder,
} from "./userSettings";
export type { UserSettings } from "./userSettings";

export { startAudioHousekeeping } from "./audioHousekeeping";
export { startSession, startAccount } from "./startSession";
export { useAuth, useUser, useFeatureFlags, useUserSettings } from "./hooks";
export { apiServerUrl } from "./config";
