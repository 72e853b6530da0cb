// The sign-in state: browser sign-in and sign-out through the host, the stored session, the
// token refresh, and the host's "auth:success" / "auth:error" events.
import { proxy } from "valtio";
import { subscribeKey } from "valtio/utils";
import { monitoring } from "../monitoring";
import { HttpError, platform, type EhrLaunchToken } from "../platform";
import { getAccountsClient, getApiClient, setAccessTokenProvider } from "./apiClient";
import type { TokenErrorBody, TokenResponse } from "./api-types";
import { identityProviderClientId } from "./config";
import { FeatureFlag, isFeatureEnabled } from "./featureFlags";
import {
  asTokenRecord,
  isTokenExpired,
  tokenStorage,
  withExpiresAt,
  type TokenRecord,
} from "./tokenStorage";

export interface AuthState {
  /** The signed-in user's record. */
  token: TokenRecord | null;
  /** The token of the latest EHR launch; in memory only. */
  ehrToken: EhrLaunchToken | null;
  /** A browser sign-in or the start-up check is under way. */
  isAuthenticating: boolean;
  /** The last sign-in error reported by "auth:error". */
  error?: HttpError;
  /** A non-empty access token is held. */
  readonly isAuthenticated: boolean;
}

export const authStore = proxy<AuthState>({
  token: null,
  ehrToken: null,
  isAuthenticating: false,
  get isAuthenticated() {
    return Boolean(this.token?.access_token);
  },
});

/** The refresh runs this long before the access token expires. */
export const refreshLeadMs = 5 * 60 * 1000;
/** No refresh is scheduled sooner than this, so short-lived tokens cannot make it spin. */
export const minimumRefreshDelayMs = 30 * 1000;
/** The first wait before another attempt while a service cannot be reached or is failing. */
export const refreshRetryMs = 30 * 1000;
/** Waits double from `refreshRetryMs` up to this. */
export const maximumRetryMs = 5 * 60 * 1000;

export const ehrFlagOffMessage =
  "Epic EHR Launch triggered but feature flag is not enabled. Discarding token.";

function logFailure(failure: unknown): void {
  platform.logger.error(failure);
}

/**
 * Whether an answer refuses the credentials for good. Only a 4xx does, and not 408 or 429, which
 * ask to come back later; a 5xx, a lost connection or a time-out says nothing about the session,
 * so the session is kept and asked for again.
 */
export function isDefiniteRefusal(status: number): boolean {
  return status >= 400 && status < 500 && status !== 408 && status !== 429;
}

/** The wait before attempt `failures` + 1: 30 s, doubling, at most 5 minutes. */
export function retryDelayAfter(failures: number): number {
  return Math.min(refreshRetryMs * 2 ** Math.max(0, failures - 1), maximumRetryMs);
}

// Sign-in, sign-out and each browser answer start a new session epoch: a restore that was
// waiting for the services belongs to the epoch it started in and stops once that has ended.
let sessionEpoch = 0;
let restoreTimer: ReturnType<typeof setTimeout> | undefined;
let restoreFailures = 0;
let restoreInFlight = false;
let restorePending = false;

function endPendingRestore(): void {
  sessionEpoch += 1;
  restorePending = false;
  restoreFailures = 0;
  clearTimeout(restoreTimer);
  restoreTimer = undefined;
}

/** Starts a browser sign-in; its answer arrives later as "auth:success" or "auth:error". */
export function signIn(): Promise<unknown> {
  endPendingRestore();
  authStore.token = null;
  tokenStorage.clearToken().catch(logFailure);
  monitoring.clearUser();
  authStore.isAuthenticating = true;
  monitoring.sendEvent("login");
  return platform.auth.login();
}

/** Ends the session here and at the identity provider (in the browser). */
export function signOut(): Promise<unknown> {
  endPendingRestore();
  authStore.token = null;
  tokenStorage.clearToken().catch(logFailure);
  monitoring.clearUser();
  monitoring.sendEvent("logout");
  return platform.auth.logout();
}

/**
 * At page load: takes the stored record back when the service accepts it. Only a refusal of the
 * record deletes it; while the service cannot be reached or fails, the record is kept and tried
 * again (`resumeSession`, and by itself with a growing wait), so the session comes back without
 * a new browser sign-in once the services answer.
 */
export async function restoreSession(): Promise<void> {
  authStore.isAuthenticating = true;
  endPendingRestore();
  await attemptRestore(sessionEpoch);
}

/** The services answer again (back online, a passed health check): retries a kept session now. */
export function resumeSession(): void {
  if (!restorePending || restoreInFlight) return;
  clearTimeout(restoreTimer);
  restoreTimer = undefined;
  attemptRestore(sessionEpoch).catch(logFailure);
}

async function attemptRestore(epoch: number): Promise<void> {
  restoreInFlight = true;
  try {
    await restoreOnce(epoch);
  } finally {
    restoreInFlight = false;
  }
}

async function restoreOnce(epoch: number): Promise<void> {
  // A sign-in, a sign-out or a browser answer meanwhile wins over the stored record.
  const current = () => epoch === sessionEpoch && authStore.token === null;
  let stored: TokenRecord | null;
  try {
    stored = await tokenStorage.getToken();
  } catch (failure) {
    logFailure(failure);
    stored = null;
  }
  if (!current()) return;
  if (!stored || isTokenExpired(stored)) {
    // An expired record stays stored (the next `signIn` clears it).
    restorePending = false;
    authStore.isAuthenticating = false;
    return;
  }

  let status: number | undefined;
  try {
    ({
      response: { status },
    } = await getApiClient().GET("/v1/users/me", {
      headers: { Authorization: `Bearer ${stored.access_token}` },
    }));
  } catch {
    status = undefined;
  }
  if (!current()) return;
  authStore.isAuthenticating = false;
  if (status !== undefined && status >= 200 && status < 300) {
    restorePending = false;
    authStore.token = stored;
    // Every start with a valid record refreshes at once; an error answer is logged there. The
    // splash window runs the same start-up beside the side panel: the identity provider rotates
    // refresh tokens and takes a second use of one as theft (revoking both), so only the side
    // panel refreshes.
    if (!isSplashPage()) refreshAccessToken().catch(() => undefined);
    return;
  }
  if (status !== undefined && isDefiniteRefusal(status)) {
    restorePending = false;
    tokenStorage.clearTokenIfHolds(stored.access_token).catch(logFailure);
    return;
  }
  // Unreachable or failing: signed out for now, the record kept and tried again.
  restorePending = true;
  restoreFailures += 1;
  restoreTimer = setTimeout(() => {
    restoreTimer = undefined;
    if (epoch === sessionEpoch) attemptRestore(epoch).catch(logFailure);
  }, retryDelayAfter(restoreFailures));
}

function isSplashPage(): boolean {
  return window.location.pathname === "/splash";
}

/** A refresh answer as the new record, or null when it holds no token that can be used. */
function usableRecord(answer: unknown): TokenRecord | null {
  if (typeof answer !== "object" || answer === null) return null;
  const record = asTokenRecord(withExpiresAt(answer as TokenResponse));
  return record && Number.isFinite(record.expires_at) ? record : null;
}

// One refresh per record at a time: the identity provider rotates refresh tokens, and a second
// use of one (a timer and an "online" event together) would revoke the session.
let refreshInFlight: { token: TokenRecord; promise: Promise<void> } | undefined;
let refreshRetry:
  { token: TokenRecord; failures: number; timer?: ReturnType<typeof setTimeout> } | undefined;

/**
 * Trades the refresh token for a new record. Only a refusal of the refresh token ends the session
 * (rejecting with HttpError 401); a failure to connect, a time-out, 408, 429, a 5xx or a 2xx
 * without a usable token keeps the session and tries again after a growing wait. An answer, or a
 * retry, whose session has ended meanwhile (sign-out, another user's sign-in, a newer record) is
 * dropped.
 */
export function refreshAccessToken(): Promise<void> {
  const current = authStore.token;
  if (!current?.refresh_token) {
    return Promise.reject(new Error("Cannot refresh token: no token found"));
  }
  if (refreshInFlight?.token === current) return refreshInFlight.promise;
  const promise = refreshOnce(current, current.refresh_token).finally(() => {
    if (refreshInFlight?.promise === promise) refreshInFlight = undefined;
  });
  refreshInFlight = { token: current, promise };
  return promise;
}

function retryRefreshLater(current: TokenRecord, reason: string, cause: unknown): void {
  if (refreshRetry?.token !== current) refreshRetry = { token: current, failures: 0 };
  const retry = refreshRetry;
  retry.failures += 1;
  const delay = retryDelayAfter(retry.failures);
  platform.logger.error(new Error(`${reason}, retrying in ${delay / 1000}s`, { cause }));
  clearTimeout(retry.timer);
  retry.timer = setTimeout(() => {
    retry.timer = undefined;
    if (authStore.token === current) refreshAccessToken().catch(() => undefined);
  }, delay);
}

async function refreshOnce(current: TokenRecord, refreshToken: string): Promise<void> {
  platform.logger.info("Refreshing token...");

  let result: { data?: TokenResponse; error?: TokenErrorBody | string; response: Response };
  try {
    result = await getAccountsClient().POST("/oauth/token", {
      headers: { Authorization: `Bearer ${current.access_token}` },
      body: {
        refresh_token: refreshToken,
        grant_type: "refresh_token",
        client_id: identityProviderClientId,
      },
    });
  } catch (failure) {
    if (authStore.token !== current) return;
    retryRefreshLater(current, "Could not connect to Authentication server", failure);
    return;
  }
  if (authStore.token !== current) return;

  const { data, error, response } = result;
  if (!response.ok) {
    const body: TokenErrorBody = typeof error === "object" ? error : {};
    const detail = `${String(body.error)} - ${String(body.error_description)}`;
    if (!isDefiniteRefusal(response.status)) {
      retryRefreshLater(
        current,
        `Authentication server answered ${response.status}: ${detail}`,
        error,
      );
      return;
    }
    platform.logger.error(
      new Error(`Error received from Authentication server: ${detail}`, { cause: error }),
    );
    authStore.token = null;
    authStore.isAuthenticating = false;
    tokenStorage.clearTokenIfHolds(current.access_token).catch(logFailure);
    throw new HttpError(401, String(body.error_description ?? ""));
  }

  const record = usableRecord(data);
  if (!record) {
    retryRefreshLater(current, "Authentication server answered without a usable token", data);
    return;
  }
  authStore.token = record;
  authStore.isAuthenticating = false;
  tokenStorage.setToken(record).catch(logFailure);
}

/** Refreshes when a token is held and it has expired. */
export function refreshIfExpired(): Promise<void> {
  const token = authStore.token;
  if (token && isTokenExpired(token)) return refreshAccessToken();
  return Promise.resolve();
}

/** The delay before the refresh of a record: five minutes before expiry, at least 30 s. */
export function refreshDelayOf(record: TokenRecord, now = Date.now()): number {
  const delay = record.expires_at - now - refreshLeadMs;
  return Number.isFinite(delay) && delay >= minimumRefreshDelayMs ? delay : minimumRefreshDelayMs;
}

/**
 * Arms the refresh timer for every new record, and refreshes an expired token when the
 * machine comes back online or the window is shown again. Returns the undo.
 */
export function scheduleTokenRefresh(): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const unsubscribe = subscribeKey(authStore, "token", (token) => {
    clearTimeout(timer);
    timer = undefined;
    if (!token) return;
    const delay = refreshDelayOf(token);
    platform.logger.info(`Refresh token in ${(delay / 60000).toFixed(1)} mins`);
    timer = setTimeout(() => {
      timer = undefined;
      refreshAccessToken().catch(() => undefined);
    }, delay);
  });
  const onOnline = () => {
    resumeSession();
    refreshIfExpired().catch(() => undefined);
  };
  const onVisibilityChange = () => {
    if (!document.hidden) refreshIfExpired().catch(() => undefined);
  };
  window.addEventListener("online", onOnline);
  document.addEventListener("visibilitychange", onVisibilityChange);
  return () => {
    unsubscribe();
    clearTimeout(timer);
    window.removeEventListener("online", onOnline);
    document.removeEventListener("visibilitychange", onVisibilityChange);
  };
}

/** "auth:success": a finished browser sign-in, or an EHR launch (behind its flag). */
export function handleAuthSuccess(payload: unknown): void {
  // Text is a launch link the platform could not read; it has been logged there.
  if (typeof payload !== "object" || payload === null) return;
  if ("patient" in payload) {
    platform.logger.info("Received EHR Launch event");
    if (!isFeatureEnabled(FeatureFlag.FEATURE_EPIC_EHR_SAVE_TO_RECORD)) {
      platform.logger.error(ehrFlagOffMessage);
      throw new Error(ehrFlagOffMessage);
    }
    const launch = payload as EhrLaunchToken;
    authStore.ehrToken = {
      ...withExpiresAt(launch),
      patient: launch.patient,
      encounter: launch.encounter,
    };
    return;
  }
  const record = withExpiresAt(payload as TokenResponse);
  endPendingRestore();
  authStore.token = record;
  authStore.isAuthenticating = false;
  tokenStorage.setToken(record).catch(logFailure);
}

/** "auth:error": the sign-in failed; "timeout" is a 408, any other text a 500. */
export function handleAuthError(payload: unknown): void {
  authStore.isAuthenticating = false;
  authStore.token = null;
  const text = typeof payload === "string" ? payload : JSON.stringify(payload);
  authStore.error = text === "timeout" ? new HttpError(408, "timeout") : new HttpError(500, text);
}

/** Takes in the host's "auth:success" and "auth:error"; returns the unsubscribe. */
export function listenToAuthEvents(): () => void {
  const offSuccess = platform.auth.listen("success", handleAuthSuccess);
  const offError = platform.auth.listen("error", handleAuthError);
  return () => {
    offSuccess();
    offError();
  };
}

/** Page load, once per window: token provider, event handlers, refresh timer, restore. */
export function startAuth(): () => void {
  setAccessTokenProvider(() => authStore.token?.access_token);
  const stopListening = listenToAuthEvents();
  const stopRefresh = scheduleTokenRefresh();
  restoreSession().catch(logFailure);
  return () => {
    stopListening();
    stopRefresh();
  };
}
