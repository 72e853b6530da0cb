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
import { isTokenExpired, tokenStorage, withExpiresAt, type TokenRecord } from "./tokenStorage";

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
/** The wait before another attempt while the identity provider cannot be reached. */
export const refreshRetryMs = 30 * 1000;

export const ehrFlagOffMessage =
  "Epic EHR Launch triggered but feature flag is not enabled. Discarding token.";

function logFailure(failure: unknown): void {
  platform.logger.error(failure);
}

/** Starts a browser sign-in; its answer arrives later as "auth:success" or "auth:error". */
export function signIn(): Promise<unknown> {
  authStore.token = null;
  tokenStorage.clearToken().catch(logFailure);
  monitoring.clearUser();
  authStore.isAuthenticating = true;
  monitoring.sendEvent("login");
  return platform.auth.login();
}

/** Ends the session here and at the identity provider (in the browser). */
export function signOut(): Promise<unknown> {
  authStore.token = null;
  tokenStorage.clearToken().catch(logFailure);
  monitoring.clearUser();
  monitoring.sendEvent("logout");
  return platform.auth.logout();
}

/** At page load: takes the stored record back when the service still accepts it. */
export async function restoreSession(): Promise<void> {
  authStore.isAuthenticating = true;
  const before = authStore.token;
  let stored: TokenRecord | null;
  try {
    stored = await tokenStorage.getToken();
  } catch (failure) {
    logFailure(failure);
    stored = null;
  }
  // A sign-in that finished meanwhile wins over the stored record.
  if (authStore.token !== before) return;
  if (!stored || isTokenExpired(stored)) {
    authStore.token = null;
    authStore.isAuthenticating = false;
    return;
  }

  let response: Response;
  try {
    ({ response } = await getApiClient().GET("/v1/users/me", {
      headers: { Authorization: `Bearer ${stored.access_token}` },
    }));
  } catch {
    // The service cannot be reached: signed out for now, the record stays for the next start.
    if (authStore.token === before) authStore.isAuthenticating = false;
    return;
  }
  if (authStore.token !== before) return;
  if (!response.ok) {
    authStore.token = null;
    authStore.isAuthenticating = false;
    tokenStorage.clearToken().catch(logFailure);
    return;
  }
  authStore.token = stored;
  authStore.isAuthenticating = false;
  // Every start with a valid record refreshes at once; an error answer is logged there. The
  // splash window runs the same start-up beside the side panel: the identity provider rotates
  // refresh tokens and takes a second use of one as theft (revoking both), so only the side
  // panel refreshes.
  if (!isSplashPage()) refreshAccessToken().catch(() => undefined);
}

function isSplashPage(): boolean {
  return window.location.pathname === "/splash";
}

/**
 * Trades the refresh token for a new record. An error answer ends the session and rejects with
 * HttpError 401; a transport failure tries again 30 s later. An answer, or a retry, whose
 * session has ended meanwhile (sign-out, another user's sign-in, a newer record) is dropped.
 */
export async function refreshAccessToken(): Promise<void> {
  const current = authStore.token;
  if (!current?.refresh_token) throw new Error("Cannot refresh token: no token found");
  platform.logger.info("Refreshing token...");

  let result: { data?: TokenResponse; error?: TokenErrorBody | string; response: Response };
  try {
    result = await getAccountsClient().POST("/oauth/token", {
      headers: { Authorization: `Bearer ${current.access_token}` },
      body: {
        refresh_token: current.refresh_token,
        grant_type: "refresh_token",
        client_id: identityProviderClientId,
      },
    });
  } catch (failure) {
    if (authStore.token !== current) return;
    platform.logger.error(
      new Error("Could not connect to Authentication server, retrying in 30s", { cause: failure }),
    );
    setTimeout(() => {
      if (authStore.token === current) refreshAccessToken().catch(() => undefined);
    }, refreshRetryMs);
    return;
  }
  if (authStore.token !== current) return;

  const { data, error, response } = result;
  if (!response.ok || !data) {
    const body: TokenErrorBody = typeof error === "object" ? error : {};
    platform.logger.error(
      new Error(
        `Error received from Authentication server: ${String(body.error)} - ${String(body.error_description)}`,
        { cause: error },
      ),
    );
    authStore.token = null;
    authStore.isAuthenticating = false;
    tokenStorage.clearTokenIfHolds(current.access_token).catch(logFailure);
    throw new HttpError(401, String(body.error_description ?? ""));
  }

  const record = withExpiresAt(data);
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
