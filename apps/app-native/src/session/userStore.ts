// What the front end knows about the signed-in user's account: the user, plan and usage with
// their loading states and errors, and the plan polling after an upgrade.
import { proxy } from "valtio";
import { internalOrganizationName, monitoring } from "../monitoring";
import { HttpError, platform, toError } from "../platform";
import { getApiClient } from "./apiClient";
import type { Subscription, Usage, User, UserProfile } from "./api-types";
import { authStore } from "./authStore";
import { FeatureFlag, featureFlagStore, isFeatureEnabled } from "./featureFlags";

export interface UserState {
  user: User | null;
  subscription?: Subscription;
  usage?: Usage;
  isFetchingProfile: boolean;
  isFetchingSubscription: boolean;
  isFetchingUsage: boolean;
  isPollingSubscription: boolean;
  fetchProfileError?: Error;
  fetchSubscriptionError?: Error;
  fetchUsageError?: Error;
  /** The user belongs to the makers' own organisation. */
  readonly isInternalUser: boolean;
  readonly displayName: string;
  /** Some limit of the plan is used beyond 85 %. */
  readonly isReachingUsageLimit: boolean;
  /** Some limit of the plan is used up. */
  readonly hasExceededUsageLimit: boolean;
}

/** "Anonymous" without a user; else the names, the e-mail's local part, or "Clinician". */
export function displayNameOf(user: User | null | undefined): string {
  if (!user) return "Anonymous";
  const names = [user.profile?.firstName, user.profile?.lastName].filter((name) => Boolean(name));
  if (names.length > 0) return names.join(" ");
  const local = typeof user.email === "string" ? user.email.split("@")[0] : "";
  return local || "Clinician";
}

function someLimitCrossed(
  subscription: Subscription | undefined,
  usage: Usage | undefined,
  crossed: (used: number, limit: number) => boolean,
): boolean {
  if (!isFeatureEnabled(FeatureFlag.FEATURE_ACCOUNT_USAGE) || !subscription || !usage) return false;
  return (subscription.limits ?? []).some(({ key, limit }) => {
    const used = usage[key];
    return typeof limit === "number" && typeof used === "number" && crossed(used, limit);
  });
}

export const userStore = proxy<UserState>({
  user: null,
  isFetchingProfile: false,
  isFetchingSubscription: false,
  isFetchingUsage: false,
  isPollingSubscription: false,
  get isInternalUser() {
    return this.user?.organization?.name === internalOrganizationName;
  },
  get displayName() {
    return displayNameOf(this.user);
  },
  get isReachingUsageLimit() {
    return someLimitCrossed(this.subscription, this.usage, (used, limit) => used > limit * 0.85);
  },
  get hasExceededUsageLimit() {
    return someLimitCrossed(this.subscription, this.usage, (used, limit) => used >= limit);
  },
});

// Each change of sign-in starts a new account epoch; an answer that arrives after the epoch it
// was asked in has ended (a sign-out, another user) is dropped, so it cannot bring back the
// previous user's records.
let accountEpoch = 0;

type RecordName = "Profile" | "Subscription" | "Usage";

// The latest fetch of each record owns its busy flag.
const latestFetch: Record<RecordName, number> = { Profile: 0, Subscription: 0, Usage: 0 };

async function fetchRecord<T>(
  name: RecordName,
  failureText: string,
  request: () => Promise<{ data?: T; error?: unknown; response: Response }>,
  apply: (data: T) => void,
  usable: (data: T) => boolean = () => true,
): Promise<void> {
  const epoch = accountEpoch;
  const fetchId = ++latestFetch[name];
  const errorKey = `fetch${name}Error` as const;
  const busyKey = `isFetching${name}` as const;
  userStore[errorKey] = undefined;
  userStore[busyKey] = true;
  try {
    const { data, error, response } = await request();
    if (epoch !== accountEpoch) return;
    if (response.ok && data !== undefined && usable(data)) {
      apply(data);
    } else {
      const failure = new HttpError(response.status, failureText, {
        context: response.ok ? data : error,
      });
      userStore[errorKey] = failure;
      platform.logger.error(failure);
    }
  } catch (failure) {
    if (epoch !== accountEpoch) return;
    userStore[errorKey] = toError(failure);
    platform.logger.error(failure);
  } finally {
    if (fetchId === latestFetch[name]) userStore[busyKey] = false;
  }
}

/** GET "/v1/users/me": the user, and the user's identity for monitoring. */
export function fetchProfile(): Promise<void> {
  return fetchRecord(
    "Profile",
    "Failed to fetch user profile",
    () => getApiClient().GET("/v1/users/me"),
    (data) => {
      if (!data.user) return;
      userStore.user = data.user;
      monitoring.setUser({
        id: data.user.id,
        email: data.user.email ?? "",
        displayName: displayNameOf(data.user),
        organization: data.user.organization,
      });
    },
    // An answer without the user is no profile: shown as a failure, not as a shell without one.
    (data) => Boolean(data.user),
  );
}

/** GET "/v1/users/me/plan", kept whole. */
export function fetchSubscription(): Promise<void> {
  return fetchRecord(
    "Subscription",
    "Failed to fetch user plan",
    () => getApiClient().GET("/v1/users/me/plan"),
    (data) => {
      userStore.subscription = data;
    },
  );
}

/** GET "/v1/users/me/usage". */
export function fetchUsage(): Promise<void> {
  return fetchRecord(
    "Usage",
    "Failed to fetch user usage",
    () => getApiClient().GET("/v1/users/me/usage"),
    (data) => {
      userStore.usage = data.usage;
    },
  );
}

/**
 * PATCH "/v1/users/me"; the held user keeps its identity, only its profile is replaced. An answer
 * that arrives after the account has changed belongs to the user who asked and is not applied.
 */
export async function updateProfile(profile: UserProfile): Promise<void> {
  const epoch = accountEpoch;
  const askedFor = userStore.user;
  const { data, error, response } = await getApiClient().PATCH("/v1/users/me", {
    body: { profile: { ...profile, specialities: profile.specialities ?? [] } },
  });
  if (!response.ok) {
    throw new HttpError(response.status, "Failed to update user profile", { context: error });
  }
  const updated = data?.user?.profile;
  const user = userStore.user;
  if (!updated || !user || epoch !== accountEpoch || user.id !== askedFor?.id) return;
  user.profile = updated;
}

/**
 * On every change of sign-in: load the account, or forget it. Forgetting takes everything that
 * was the previous user's: the records, their errors, and a plan polling still running.
 */
export async function loadAccountData(): Promise<void> {
  accountEpoch += 1;
  const epoch = accountEpoch;
  if (authStore.isAuthenticated) {
    await Promise.all([
      featureFlagStore.fetchFeatureFlags(() => epoch === accountEpoch),
      fetchProfile(),
      fetchSubscription(),
      fetchUsage(),
    ]);
    return;
  }
  stopSubscriptionPolling();
  userStore.user = null;
  userStore.subscription = undefined;
  // The next user's flags are not known until their own fetch has finished.
  featureFlagStore.loaded = false;
  userStore.usage = undefined;
  userStore.fetchProfileError = undefined;
  userStore.fetchSubscriptionError = undefined;
  userStore.fetchUsageError = undefined;
}

// ---------------------------------------------------------------- plan polling

export const firstPlanPollMs = 30_000;
export const initialPlanPollIntervalMs = 5_000;
export const maxPlanPollIntervalMs = 30_000;
export const planPollingLimitMs = 15 * 60 * 1000;

let pollTimer: ReturnType<typeof setTimeout> | undefined;
let pollRun = 0;

/** After the user opened the upgrade page: polls the plan until its type changes. */
export function startSubscriptionPolling(): void {
  if (userStore.isPollingSubscription) return;
  const run = ++pollRun;
  const notedType = userStore.subscription?.plan?.type;
  const startedAt = Date.now();
  let interval = initialPlanPollIntervalMs;
  userStore.isPollingSubscription = true;

  const poll = async () => {
    pollTimer = undefined;
    try {
      const { data, response } = await getApiClient().GET("/v1/users/me/plan");
      if (run !== pollRun) return;
      if (response.ok && data?.plan && data.plan.type !== notedType) {
        userStore.subscription = data;
        stopSubscriptionPolling();
        return;
      }
    } catch {
      // As with an unchanged plan: try again later.
    }
    if (run !== pollRun) return;
    if (Date.now() - startedAt < planPollingLimitMs) {
      interval = Math.min(interval * 2, maxPlanPollIntervalMs);
      pollTimer = setTimeout(() => void poll(), interval);
    } else {
      stopSubscriptionPolling();
    }
  };
  pollTimer = setTimeout(() => void poll(), firstPlanPollMs);
}

export function stopSubscriptionPolling(): void {
  if (!userStore.isPollingSubscription) return;
  pollRun += 1;
  clearTimeout(pollTimer);
  pollTimer = undefined;
  userStore.isPollingSubscription = false;
}
