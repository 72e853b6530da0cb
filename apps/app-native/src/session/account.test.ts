import { datadogRum } from "@datadog/browser-rum";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { User, UserProfile } from "./api-types";
import { bindFakePlatform, createMemorySecretStore, deferredAnswer } from "./testing/fakes";

const start = new Date("2026-03-02T09:00:00Z").getTime();
const MINUTE = 60_000;

const user = (id: string, more: Record<string, unknown> = {}): User => ({
  id,
  email: `${id}@clinic.example`,
  profile: {
    title: "Dr",
    firstName: "Ann",
    lastName: "Bee",
    credentials: "",
    site: "",
    signature: "",
    specialities: [],
  },
  organization: { name: "clinic", displayName: "Clinic" },
  ...more,
});

async function load() {
  vi.resetModules();
  // The telemetry client, loaded as the page loads it once painted, takes the analytics actions.
  await (await import("../monitoring")).loadTelemetryClient();
  const { platform, HttpError } = await import("../platform");
  const fakes = bindFakePlatform(platform);
  // The session's modules, loaded afresh; the test reaches past the area's public face.
  const session = {
    ...(await import("./apiClient")),
    ...(await import("./tokenStorage")),
    ...(await import("./authStore")),
    ...(await import("./featureFlags")),
    ...(await import("./userStore")),
    ...(await import("./userSettings")),
    ...(await import("./audioHousekeeping")),
    ...(await import("./startSession")),
  };
  const secrets = createMemorySecretStore();
  session.tokenStorage.storage = secrets.store;
  session.listenToAuthEvents();
  session.setAccessTokenProvider(() => session.authStore.token?.access_token);
  const signInAs = async (access = "tok") => {
    session.authStore.token = {
      access_token: access,
      token_type: "bearer",
      scope: "s",
      expires_at: start + 3600_000,
    };
    await settle();
  };
  return { ...fakes, ...session, HttpError, secrets, signInAs };
}

const settle = async () => {
  for (let i = 0; i < 10; i++) {
    await vi.advanceTimersByTimeAsync(0);
    await new Promise((resolve) => setImmediate(resolve));
  }
};

beforeEach(() => {
  vi.useFakeTimers({
    now: start,
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"],
  });
  vi.spyOn(datadogRum, "addAction").mockImplementation(() => undefined);
  vi.spyOn(datadogRum, "startSessionReplayRecording").mockImplementation(() => undefined);
  vi.spyOn(datadogRum, "stopSessionReplayRecording").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
  datadogRum.clearUser();
});

describe("feature flags", () => {
  it("asks with the application version and lays the answer over the defaults", async () => {
    const s = await load();
    s.cloud.on("GET", "/v1/feature-flags", {
      body: { "feature-account-usage": true, "feature-new-thing": "beta" },
    });
    expect(s.featureFlagStore.featureFlags).toEqual(s.defaultFeatureFlags);
    await s.featureFlagStore.fetchFeatureFlags();
    expect(s.cloud.requests[0].headers["x-app-version"]).toBe("1.3.1");
    expect(s.featureFlagStore.featureFlags).toEqual({
      ...s.defaultFeatureFlags,
      "feature-account-usage": true,
      "feature-new-thing": "beta",
    });
    expect(Object.keys(s.defaultFeatureFlags)).toHaveLength(10);
    expect(s.featureFlagStore.loaded).toBe(true);
  });

  it.each([
    { case: "500", route: { status: 500, body: { message: "down" } } },
    { case: "unreachable", route: () => Promise.reject(new Error("offline")) },
  ])("$case gives the defaults and still counts as loaded", async ({ route }) => {
    const s = await load();
    s.featureFlagStore.featureFlags = { "feature-account-usage": true };
    s.cloud.on("GET", "/v1/feature-flags", route);
    await s.fetchFeatureFlags();
    expect(s.featureFlagStore.featureFlags).toEqual(s.defaultFeatureFlags);
    expect(s.featureFlagStore.loaded).toBe(true);
  });
});

describe("derived user fields", () => {
  it.each([
    { given: null, expected: "Anonymous" },
    { given: user("u", {}), expected: "Ann Bee" },
    { given: user("u", { profile: { firstName: "Ann", lastName: "" } }), expected: "Ann" },
    { given: user("u", { profile: { firstName: "", lastName: "Bee" } }), expected: "Bee" },
    {
      given: user("u", { email: "a.b@x.example", profile: { firstName: "", lastName: "" } }),
      expected: "a.b",
    },
    { given: user("u", { email: "@x.example", profile: {} }), expected: "Clinician" },
    { given: user("u", { email: undefined, profile: {} }), expected: "Clinician" },
  ])("displayName of $expected", async ({ given, expected }) => {
    const s = await load();
    s.userStore.user = given;
    expect(s.userStore.displayName).toBe(expected);
  });

  it.each([
    { flag: true, used: 85, limit: 100, reaching: false, exceeded: false },
    { flag: true, used: 86, limit: 100, reaching: true, exceeded: false },
    { flag: true, used: 99, limit: 100, reaching: true, exceeded: false },
    { flag: true, used: 100, limit: 100, reaching: true, exceeded: true },
    { flag: true, used: 500, limit: undefined, reaching: false, exceeded: false },
    { flag: false, used: 100, limit: 100, reaching: false, exceeded: false },
  ])(
    "usage $used of $limit with the flag $flag",
    async ({ flag, used, limit, reaching, exceeded }) => {
      const s = await load();
      s.featureFlagStore.featureFlags = { ...s.defaultFeatureFlags, "feature-account-usage": flag };
      s.userStore.subscription = {
        plan: { type: "free", name: "Free" },
        limits: [
          { key: "consultations", name: "Consultations", limit },
          { key: "letters", name: "Letters", limit: 10 },
        ],
      };
      expect(s.userStore.isReachingUsageLimit).toBe(false); // no usage yet
      s.userStore.usage = { consultations: used, letters: 1, endDate: "2026-04-01" };
      expect(s.userStore.isReachingUsageLimit).toBe(reaching);
      expect(s.userStore.hasExceededUsageLimit).toBe(exceeded);
    },
  );

  it("an internal user is one of the makers' own organisation", async () => {
    const s = await load();
    s.userStore.user = user("u", { organization: { name: "daroveri" } });
    expect(s.userStore.isInternalUser).toBe(true);
    s.userStore.user = user("u");
    expect(s.userStore.isInternalUser).toBe(false);
  });
});

describe("account loading", () => {
  it("loads flags, profile, plan and usage on sign-in and clears the account on sign-out", async () => {
    const s = await load();
    s.startAccount();
    s.cloud.on("GET", "/v1/feature-flags", { body: {} });
    s.cloud.on("GET", "/v1/users/me", { body: { user: user("u1") } });
    s.cloud.on("GET", "/v1/users/me/plan", {
      body: { plan: { type: "free", name: "Free" }, limits: [] },
    });
    s.cloud.on("GET", "/v1/users/me/usage", { body: { usage: { consultations: 3 } } });
    await s.signInAs("tok");
    await settle();

    expect(s.cloud.requests.map((r) => r.path).sort()).toEqual(
      ["/v1/feature-flags", "/v1/users/me", "/v1/users/me/plan", "/v1/users/me/usage"].sort(),
    );
    for (const request of s.cloud.requests)
      expect(request.headers.authorization).toBe("Bearer tok");
    expect(s.userStore.user?.id).toBe("u1");
    expect(s.userStore.subscription?.plan.type).toBe("free");
    expect(s.userStore.usage).toEqual({ consultations: 3 });
    expect(datadogRum.getUser()).toEqual({
      id: "u1",
      email: "u1@clinic.example",
      name: "Ann Bee",
      organization: { name: "clinic", displayName: "Clinic" },
    });

    // Nothing of the user is left for the next: records, errors, plan polling.
    s.userStore.fetchUsageError = new Error("slow");
    s.startSubscriptionPolling();
    s.authStore.token = null;
    await settle();
    expect(s.userStore.user).toBeNull();
    expect(s.userStore.subscription).toBeUndefined();
    expect(s.userStore.usage).toBeUndefined();
    expect(s.userStore.fetchUsageError).toBeUndefined();
    expect(s.userStore.isPollingSubscription).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.cloud.requestsTo("GET", "/v1/users/me/plan")).toHaveLength(1);
  });

  it("applies a profile update and the flags only to the user who asked", async () => {
    const s = await load();
    s.startAccount();
    s.cloud.on("GET", "/v1/users/me", { body: { user: user("u1") } });
    s.cloud.on("GET", "/v1/users/me/plan", { body: { plan: { type: "free" }, limits: [] } });
    s.cloud.on("GET", "/v1/users/me/usage", { body: { usage: {} } });
    const flags = deferredAnswer();
    s.cloud.on("GET", "/v1/feature-flags", flags.route);
    await s.signInAs("tok");
    await settle();
    const patch = deferredAnswer();
    s.cloud.on("PATCH", "/v1/users/me", patch.route);
    const updating = s.updateProfile(user("u1", { profile: { firstName: "Late" } }).profile);
    await settle();

    s.authStore.token = null;
    await settle();
    s.cloud.on("GET", "/v1/users/me", { body: { user: user("u2") } });
    s.cloud.on("GET", "/v1/feature-flags", { body: {} });
    await s.signInAs("tok2");
    await settle();
    patch.release({ body: { user: user("u1", { profile: { firstName: "Late" } }) } });
    flags.release({ body: { "feature-custom-templates": true } });
    await updating;
    await settle();
    expect(s.userStore.user?.id).toBe("u2");
    expect(s.userStore.user?.profile.firstName).not.toBe("Late");
    expect(s.featureFlagStore.featureFlags["feature-custom-templates"]).toBe(false);
  });

  it("keeps the previous record and sets the error on a failed fetch", async () => {
    const s = await load();
    s.userStore.user = user("u1");
    s.cloud.on("GET", "/v1/users/me", { status: 401, body: { message: "stale" } });
    await s.fetchProfile();
    expect(s.userStore.user?.id).toBe("u1");
    expect(s.userStore.fetchProfileError).toBeInstanceOf(s.HttpError);
    expect(s.userStore.fetchProfileError).toMatchObject({
      statusCode: 401,
      message: "401: Failed to fetch user profile",
      context: { message: "stale" },
    });
    expect(s.userStore.isFetchingProfile).toBe(false);
    expect(s.log.messages("error")).toEqual(["401: Failed to fetch user profile"]);

    s.cloud.on("GET", "/v1/users/me/usage", () => Promise.reject(new Error("offline")));
    await s.fetchUsage();
    expect(s.userStore.fetchUsageError).toBeInstanceOf(TypeError);

    // A 2xx answer without the user is a failure too, not a profile.
    s.cloud.on("GET", "/v1/users/me", { body: {} });
    await s.fetchProfile();
    expect(s.userStore.user?.id).toBe("u1");
    expect(s.userStore.fetchProfileError).toMatchObject({ statusCode: 200 });
  });

  it("an answer that arrives after sign-out does not bring the user back", async () => {
    const s = await load();
    s.startAccount();
    const me = deferredAnswer();
    s.cloud.on("GET", "/v1/users/me", me.route);
    await s.signInAs("tok");
    s.authStore.token = null;
    await settle();
    me.release({ body: { user: user("u1") } });
    await settle();
    expect(s.userStore.user).toBeNull();
    expect(s.userStore.isFetchingProfile).toBe(false);
    expect(datadogRum.getUser()).toEqual({});
  });

  it("updateProfile replaces the held user's profile in place and reports failures", async () => {
    const s = await load();
    const held = user("u1");
    s.userStore.user = held;
    const before = s.userStore.user;
    const saved = { ...held.profile, firstName: "Cy" };
    s.cloud.on("PATCH", "/v1/users/me", { body: { user: { profile: saved } } });
    const withoutSpecialities: Partial<UserProfile> = { ...held.profile };
    delete withoutSpecialities.specialities;
    await s.updateProfile(withoutSpecialities as UserProfile);
    expect(s.cloud.requests[0].body).toEqual({
      profile: { ...withoutSpecialities, specialities: [] },
    });
    expect(s.userStore.user).toBe(before);
    expect(s.userStore.user?.profile.firstName).toBe("Cy");

    s.cloud.on("PATCH", "/v1/users/me", { status: 422, body: { message: "bad" } });
    await expect(s.updateProfile(saved)).rejects.toMatchObject({
      statusCode: 422,
      message: "422: Failed to update user profile",
      context: { message: "bad" },
    });
  });
});

describe("plan polling", () => {
  it("polls at 30, 40, 60, 90, 120, … seconds and stops after 15 minutes", async () => {
    const s = await load();
    s.userStore.subscription = { plan: { type: "free", name: "Free" }, limits: [] };
    const polledAt: number[] = [];
    s.cloud.on("GET", "/v1/users/me/plan", () => {
      polledAt.push((Date.now() - start) / 1000);
      return { body: { plan: { type: "free", name: "Free" }, limits: [] } };
    });
    s.startSubscriptionPolling();
    s.startSubscriptionPolling(); // already running
    expect(s.userStore.isPollingSubscription).toBe(true);
    for (let t = 0; t < 20 * 60; t += 5) {
      await vi.advanceTimersByTimeAsync(5000);
      await settle();
    }
    const expected = [30];
    for (let interval = 5; expected[expected.length - 1] < 900;) {
      interval = Math.min(interval * 2, 30);
      expected.push(expected[expected.length - 1] + interval);
    }
    expect(expected.slice(0, 6)).toEqual([30, 40, 60, 90, 120, 150]);
    expect(polledAt).toEqual(expected);
    expect(s.userStore.isPollingSubscription).toBe(false);
    expect(s.userStore.isFetchingSubscription).toBe(false);
  });

  it("stops at the first plan of another type, and on request", async () => {
    const s = await load();
    s.userStore.subscription = { plan: { type: "free", name: "Free" }, limits: [] };
    let polls = 0;
    s.cloud.on("GET", "/v1/users/me/plan", () => {
      polls += 1;
      return polls < 2
        ? { status: 500, body: {} }
        : { body: { plan: { type: "pro", name: "Pro" }, limits: [] } };
    });
    s.startSubscriptionPolling();
    await vi.advanceTimersByTimeAsync(30_000);
    await settle();
    await vi.advanceTimersByTimeAsync(10_000);
    await settle();
    expect(s.userStore.subscription?.plan.type).toBe("pro");
    expect(s.userStore.isPollingSubscription).toBe(false);
    await vi.advanceTimersByTimeAsync(5 * MINUTE);
    expect(polls).toBe(2);

    s.startSubscriptionPolling();
    s.stopSubscriptionPolling();
    await vi.advanceTimersByTimeAsync(5 * MINUTE);
    expect(polls).toBe(2);
  });
});

describe("per-user settings", () => {
  async function withUser(stored: string | undefined) {
    const s = await load();
    if (stored !== undefined) localStorage.setItem("settings:u1", stored);
    s.startAccount();
    s.userStore.user = user("u1");
    await settle();
    return s;
  }
  const saved = () => JSON.parse(localStorage.getItem("settings:u1") ?? "null") as unknown;

  it.each([
    {
      case: "version 1 with the native encoder on",
      stored: '{"__version__":1,"useNativeAudioEncoder":true}',
      native: false,
      written: { __version__: 2 },
      migrated: true,
    },
    {
      case: "no version",
      stored: '{"useNativeAudioEncoder":true,"summaryTemplateId":"t1"}',
      native: false,
      written: { __version__: 2, summaryTemplateId: "t1" },
      migrated: true,
    },
    {
      case: "version 2 with the native encoder on",
      stored: '{"__version__":2,"useNativeAudioEncoder":true}',
      native: true,
      written: { __version__: 2, useNativeAudioEncoder: true },
      migrated: false,
    },
    {
      case: "an unknown key",
      stored: '{"__version__":2,"letterTemplateId":"l1","colour":"red"}',
      native: false,
      written: { __version__: 2, letterTemplateId: "l1" },
      migrated: false,
    },
    {
      case: "damaged",
      stored: "{not json",
      native: false,
      written: { __version__: 2 },
      migrated: false,
    },
    {
      case: "absent",
      stored: undefined,
      native: false,
      written: { __version__: 2 },
      migrated: false,
    },
  ])("$case", async ({ stored, native, written, migrated }) => {
    const s = await withUser(stored);
    expect(s.userSettings.useNativeAudioEncoder).toBe(native);
    expect(s.userSettings.__version__).toBe(2);
    expect(saved()).toEqual(written);
    expect(s.log.messages("info").includes("migrated useNativeAudioEncoder")).toBe(migrated);
  });

  it("a change is saved and reported; another user gets their own settings; none without a user", async () => {
    const s = await withUser('{"__version__":2,"summaryTemplateId":"t1"}');
    s.setDefaultLetterTemplate("l9");
    s.setUseNativeAudioEncoder(true);
    await settle();
    expect(saved()).toEqual({
      __version__: 2,
      summaryTemplateId: "t1",
      letterTemplateId: "l9",
      useNativeAudioEncoder: true,
    });
    expect(datadogRum.addAction).toHaveBeenCalledWith("change-default-letter-template", {
      templateId: "l9",
    });
    expect(datadogRum.addAction).toHaveBeenCalledWith("toggle-native-encoder", {
      useNativeAudioEncoder: true,
    });

    s.userStore.user = user("u2");
    await settle();
    expect(s.userSettings.summaryTemplateId).toBeUndefined();
    expect(s.userSettings.useNativeAudioEncoder).toBe(false);
    expect(JSON.parse(localStorage.getItem("settings:u2") ?? "null")).toEqual({ __version__: 2 });

    s.userStore.user = null;
    await settle();
    s.setDefaultCodeSystem("snomed");
    await settle();
    expect(localStorage.length).toBe(2);
    expect(saved()).toEqual({
      __version__: 2,
      summaryTemplateId: "t1",
      letterTemplateId: "l9",
      useNativeAudioEncoder: true,
    });
  });
});

describe("audio housekeeping", () => {
  const audio = () => ({
    setOwner: vi.fn(),
    prune: vi.fn<(hours: number, others?: unknown) => Promise<true>>(() => Promise.resolve(true)),
    clear: vi.fn(() => Promise.resolve(true as const)),
  });
  const hoursOf = (store: ReturnType<typeof audio>) =>
    store.prune.mock.calls.map(([hours]) => hours);

  it("prunes at every change of user with that user's retention, then hourly", async () => {
    const s = await load();
    const store = audio();
    s.startAudioHousekeeping(store);
    await vi.advanceTimersByTimeAsync(2 * 3600_000);
    expect(store.prune).not.toHaveBeenCalled(); // nothing before the first user

    s.userStore.user = user("u1", { organization: { name: "daroveri" } });
    // The owner changes in step with the user, before anything can list or insert.
    expect(store.setOwner.mock.calls).toEqual([["u1"]]);
    await settle();
    expect(store.prune.mock.calls).toEqual([[168, { unownedHours: 24, otherOwnersHours: 168 }]]);
    await vi.advanceTimersByTimeAsync(3600_000);
    expect(hoursOf(store)).toEqual([168, 168]);

    s.userStore.user = user("u2");
    await settle();
    expect(hoursOf(store).at(-1)).toBe(24);
    await vi.advanceTimersByTimeAsync(2 * 3600_000);
    expect(hoursOf(store).slice(-3)).toEqual([24, 24, 24]);
    expect(store.prune).toHaveBeenCalledTimes(5);

    s.userStore.user = null;
    await settle();
    expect(store.setOwner.mock.calls).toEqual([["u1"], ["u2"], [undefined]]);
    expect(store.prune).toHaveBeenCalledTimes(6);
    expect(hoursOf(store).at(-1)).toBe(24);
  });

  it("empties the user's entries when the flags loaded with audio storage disabled before the user", async () => {
    const s = await load();
    const store = audio();
    s.startAudioHousekeeping(store);
    s.cloud.on("GET", "/v1/feature-flags", { body: { "configure-disable-audio-storage": true } });
    await s.fetchFeatureFlags();
    await settle();
    expect(store.clear).toHaveBeenCalledTimes(1);
    s.userStore.user = user("u1");
    await settle();
    expect(store.clear).toHaveBeenCalledTimes(2);
    expect(store.setOwner.mock.invocationCallOrder.at(-1)).toBeLessThan(
      store.clear.mock.invocationCallOrder.at(-1)!,
    );
  });

  it("empties the audio store whenever the flags load with audio storage disabled", async () => {
    const s = await load();
    const store = audio();
    s.startAudioHousekeeping(store);
    let disabled = true;
    s.cloud.on("GET", "/v1/feature-flags", () => ({
      body: { "configure-disable-audio-storage": disabled },
    }));
    await s.fetchFeatureFlags();
    await settle();
    await s.fetchFeatureFlags();
    await settle();
    expect(store.clear).toHaveBeenCalledTimes(2);
    disabled = false;
    await s.fetchFeatureFlags();
    await settle();
    expect(store.clear).toHaveBeenCalledTimes(2);
  });
});

describe("startSession", () => {
  it("restores the stored session, loads the account and that user's settings, prunes the audio store", async () => {
    const s = await load();
    const { audioStorage } = await import("../audio");
    const prune = vi.spyOn(audioStorage, "prune").mockResolvedValue(true);
    s.secrets.values.set(
      "auth:token",
      JSON.stringify({
        access_token: "stored",
        refresh_token: "r",
        expires_in: 3600,
        token_type: "bearer",
        scope: "s",
        expires_at: start + 3600_000,
      }),
    );
    localStorage.setItem("settings:u1", '{"__version__":2,"codeSystemId":"icd10"}');
    s.cloud.on("GET", "/v1/users/me", { body: { user: user("u1") } });
    s.cloud.on("GET", "/v1/feature-flags", { body: {} });
    s.cloud.on("GET", "/v1/users/me/plan", {
      body: { plan: { type: "free", name: "Free" }, limits: [] },
    });
    s.cloud.on("GET", "/v1/users/me/usage", { body: { usage: {} } });
    s.cloud.on("POST", "/oauth/token", {
      body: {
        access_token: "fresh",
        refresh_token: "r2",
        expires_in: 3600,
        token_type: "bearer",
        scope: "s",
      },
    });

    s.startSession();
    await settle();

    expect(s.authStore.token?.access_token).toBe("fresh");
    expect(s.userStore.user?.id).toBe("u1");
    expect(s.userSettings.codeSystemId).toBe("icd10");
    expect(prune).toHaveBeenCalledWith(24, { unownedHours: 24, otherOwnersHours: 168 });
    expect(s.cloud.requestsTo("GET", "/v1/users/me")).toHaveLength(2); // the check, then the profile
  });
});
