import { datadogRum } from "@datadog/browser-rum";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bindFakePlatform, createMemorySecretStore, deferredAnswer } from "./testing/fakes";

const HOUR = 3600;
const start = new Date("2026-03-02T09:00:00Z").getTime();

const answer = (access: string, more: Record<string, unknown> = {}) => ({
  access_token: access,
  refresh_token: `refresh-${access}`,
  expires_in: HOUR,
  token_type: "bearer",
  scope: "openid profile email offline_access",
  ...more,
});

const storedRecord = (access: string, expiresAt: number, more: Record<string, unknown> = {}) =>
  JSON.stringify({ ...answer(access), expires_at: expiresAt, ...more });

/** Fresh stores and fakes for each test. */
async function load(stored: Record<string, string> = {}) {
  vi.resetModules();
  // The telemetry client, loaded as the page loads it once painted, takes the analytics actions.
  await (await import("../monitoring")).loadTelemetryClient();
  const { platform, HttpError } = await import("../platform");
  const fakes = bindFakePlatform(platform);
  const auth = await import("./authStore");
  const { tokenStorage } = await import("./tokenStorage");
  const { featureFlagStore } = await import("./featureFlags");
  const secrets = createMemorySecretStore(stored);
  tokenStorage.storage = secrets.store;
  auth.listenToAuthEvents();
  const storedToken = () => {
    const text = secrets.values.get("auth:token");
    return text === undefined ? undefined : (JSON.parse(text) as Record<string, unknown>);
  };
  return { ...fakes, ...auth, HttpError, featureFlagStore, secrets, storedToken };
}

type Loaded = Awaited<ReturnType<typeof load>>;

/** Lets promise chains and notifications run without moving the clock. */
const settle = async () => {
  for (let i = 0; i < 10; i++) {
    await vi.advanceTimersByTimeAsync(0);
    // Reading a body may take a turn of the real event loop.
    await new Promise((resolve) => setImmediate(resolve));
  }
};

beforeEach(() => {
  vi.useFakeTimers({
    now: start,
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"],
  });
  vi.spyOn(datadogRum, "addAction").mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("token refresh schedule", () => {
  it("refreshes a one-hour token 55 minutes after receipt and re-arms for the new record", async () => {
    const s = await load();
    s.scheduleTokenRefresh();
    s.cloud.on("POST", "/oauth/token", { body: answer("second") });

    s.auth.emit("success", answer("first"));
    await settle();
    expect(s.authStore.token?.expires_at).toBe(start + HOUR * 1000);
    expect(s.storedToken()?.access_token).toBe("first");
    expect(s.log.messages("info")).toEqual(["Refresh token in 55.0 mins"]);

    await vi.advanceTimersByTimeAsync(55 * 60 * 1000 - 1);
    expect(s.cloud.requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();

    const [request] = s.cloud.requestsTo("POST", "/oauth/token");
    expect(request.url.origin).toBe(new URL(import.meta.env.VITE_AUTH0_DOMAIN).origin);
    expect(request.headers.authorization).toBe("Bearer first");
    expect(request.body).toEqual({
      refresh_token: "refresh-first",
      grant_type: "refresh_token",
      client_id: import.meta.env.VITE_AUTH0_CLIENT_ID,
    });
    expect(s.authStore.token?.access_token).toBe("second");
    expect(s.authStore.token?.expires_at).toBe(Date.now() + HOUR * 1000);
    expect(s.storedToken()?.access_token).toBe("second");
    expect(s.log.messages("info")).toEqual([
      "Refresh token in 55.0 mins",
      "Refreshing token...",
      "Refresh token in 55.0 mins",
    ]);
  });

  it.each([
    { case: "one hour", more: {}, delayMs: 55 * 60 * 1000, text: "55.0" },
    { case: "just over five minutes", more: { expires_in: 330 }, delayMs: 30_000, text: "0.5" },
    { case: "five minutes", more: { expires_in: 300 }, delayMs: 30_000, text: "0.5" },
    { case: "one minute", more: { expires_in: 60 }, delayMs: 30_000, text: "0.5" },
    { case: "no expires_in", more: { expires_in: undefined }, delayMs: 30_000, text: "0.5" },
    { case: "text expires_in", more: { expires_in: "soon" }, delayMs: 30_000, text: "0.5" },
  ])(
    "a token of $case is refreshed after $text mins, never in a tight loop",
    async ({ more, delayMs, text }) => {
      const s = await load();
      s.scheduleTokenRefresh();
      s.cloud.on("POST", "/oauth/token", () => ({ body: answer("again", more) }));
      s.auth.emit("success", answer("first", more));
      await settle();
      expect(s.log.messages("info")).toEqual([`Refresh token in ${text} mins`]);

      await vi.advanceTimersByTimeAsync(delayMs - 1);
      expect(s.cloud.requests).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      await settle();
      expect(s.cloud.requests).toHaveLength(1);
      // Five more minutes at most one refresh per 30 s, whatever the answers say.
      await vi.advanceTimersByTimeAsync(5 * 60 * 1000);
      await settle();
      expect(s.cloud.requests.length).toBeLessThanOrEqual(11);
    },
  );

  const down = () => {
    throw new Error("connection refused");
  };
  it.each([
    {
      case: "403 invalid_grant",
      route: {
        status: 403,
        body: { error: "invalid_grant", error_description: "Unknown or invalid refresh token." },
      },
      ends: true,
    },
    {
      case: "401 invalid_client",
      route: {
        status: 401,
        body: { error: "invalid_client", error_description: "Unknown client." },
      },
      ends: true,
    },
    {
      case: "400 invalid_request",
      route: {
        status: 400,
        body: { error: "invalid_request", error_description: "Missing refresh_token." },
      },
      ends: true,
    },
    { case: "a dropped connection", route: down, ends: false },
    { case: "408", route: { status: 408, body: "" }, ends: false },
    { case: "429", route: { status: 429, body: { error: "too_many_requests" } }, ends: false },
    { case: "500", route: { status: 500, body: "oops" }, ends: false },
    { case: "503", route: { status: 503, body: "" }, ends: false },
    { case: "204", route: { status: 204 }, ends: false },
    {
      case: "200 without an access token",
      route: { body: { ...answer("x"), access_token: "" } },
      ends: false,
    },
    {
      case: "200 without scope",
      route: { body: { ...answer("x"), scope: undefined } },
      ends: false,
    },
    {
      case: "200 without expires_in",
      route: { body: { ...answer("x"), expires_in: undefined } },
      ends: false,
    },
    { case: "200 that is no object", route: { body: "[1]" }, ends: false },
  ])("a refresh answered with $case ends the session: $ends", async ({ route, ends }) => {
    const s = await load();
    s.cloud.on("POST", "/oauth/token", route);
    s.auth.emit("success", answer("first"));
    await settle();

    const outcome = await s.refreshAccessToken().then(
      () => "kept",
      (failure: unknown) => failure,
    );
    await settle();
    if (ends) {
      expect(outcome).toBeInstanceOf(s.HttpError);
      expect(outcome).toMatchObject({ statusCode: 401 });
      expect(s.log.messages("error")[0]).toMatch(/^Error received from Authentication server: /);
      expect(s.authStore.token).toBeNull();
      expect(s.authStore.isAuthenticating).toBe(false);
      expect(s.storedToken()).toBeUndefined();
      await vi.advanceTimersByTimeAsync(10 * 60 * 1000);
      expect(s.cloud.requests).toHaveLength(1);
      return;
    }
    // Kept: still signed in with the same record, and asked again 30 s later.
    expect(outcome).toBe("kept");
    expect(s.log.messages("error")).toEqual([expect.stringMatching(/, retrying in 30s$/)]);
    expect(s.authStore.token?.access_token).toBe("first");
    expect(s.storedToken()?.access_token).toBe("first");
    s.cloud.on("POST", "/oauth/token", { body: answer("second") });
    await vi.advanceTimersByTimeAsync(29_999);
    expect(s.cloud.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(s.cloud.requests).toHaveLength(2);
    expect(s.authStore.token?.access_token).toBe("second");
    expect(s.storedToken()?.access_token).toBe("second");
  });

  it("the refresh error answer's texts reach the log and the HttpError", async () => {
    const s = await load();
    s.cloud.on("POST", "/oauth/token", {
      status: 403,
      body: { error: "invalid_grant", error_description: "Unknown or invalid refresh token." },
    });
    s.auth.emit("success", answer("first"));
    await settle();
    const failure = await s.refreshAccessToken().catch((e: unknown) => e);
    expect(failure).toMatchObject({ message: "401: Unknown or invalid refresh token." });
    expect(s.log.messages("error")).toEqual([
      "Error received from Authentication server: invalid_grant - Unknown or invalid refresh token.",
    ]);
  });

  it("waits longer after each failure, 30 s doubling up to 5 minutes, and keeps the session", async () => {
    const s = await load();
    s.cloud.on("POST", "/oauth/token", down);
    s.auth.emit("success", answer("first"));
    await settle();
    await s.refreshAccessToken();
    const times: number[] = [];
    const seen = () => s.cloud.requests.length;
    let last = seen();
    for (let elapsed = 0; elapsed < 20 * 60 * 1000; elapsed += 1000) {
      await vi.advanceTimersByTimeAsync(1000);
      if (seen() !== last) {
        last = seen();
        times.push(elapsed + 1000);
      }
    }
    const waits = times.map((t, i) => (t - (times[i - 1] ?? 0)) / 1000);
    expect(waits.slice(0, 6)).toEqual([30, 60, 120, 240, 300, 300]);
    expect(s.authStore.token?.access_token).toBe("first");
  });

  it("a refresh asked for while one runs for the same record shares it", async () => {
    const s = await load();
    const wire = deferredAnswer();
    s.cloud.on("POST", "/oauth/token", wire.route);
    s.auth.emit("success", answer("first"));
    const first = s.refreshAccessToken();
    const second = s.refreshAccessToken();
    await settle();
    wire.release({ body: answer("second") });
    await Promise.all([first, second]);
    expect(s.cloud.requests).toHaveLength(1);
    expect(s.authStore.token?.access_token).toBe("second");
  });

  it("a failed refresh leaves a newer record stored by the other window", async () => {
    const s = await load();
    s.cloud.on("POST", "/oauth/token", { status: 403, body: { error: "invalid_grant" } });
    s.auth.emit("success", answer("first"));
    await settle();
    s.secrets.values.set("auth:token", storedRecord("from-other-window", start + HOUR * 1000));
    await s.refreshAccessToken().catch(() => undefined);
    await settle();
    expect(s.authStore.token).toBeNull();
    expect(s.storedToken()?.access_token).toBe("from-other-window");
  });

  it("fails without a refresh token", async () => {
    const s = await load();
    await expect(s.refreshAccessToken()).rejects.toThrow("Cannot refresh token: no token found");
    s.auth.emit("success", answer("first", { refresh_token: undefined }));
    await expect(s.refreshAccessToken()).rejects.toThrow("Cannot refresh token: no token found");
    expect(s.cloud.requests).toHaveLength(0);
  });
});

describe("a refresh that outlives its session", () => {
  it.each([
    { case: "a success answer after sign-out", status: 200, then: "signOut" },
    { case: "an error answer after sign-out", status: 403, then: "signOut" },
    { case: "a success answer after another user signed in", status: 200, then: "otherUser" },
    { case: "an error answer after another user signed in", status: 403, then: "otherUser" },
  ])("$case is dropped", async ({ status, then }) => {
    const s = await load();
    const wire = deferredAnswer();
    s.cloud.on("POST", "/oauth/token", wire.route);
    s.scheduleTokenRefresh();
    s.auth.emit("success", answer("first"));
    await settle();

    const refresh = s.refreshAccessToken();
    await settle();
    expect(s.cloud.requests).toHaveLength(1);
    if (then === "signOut") await s.signOut();
    else s.auth.emit("success", answer("other-user"));
    await settle();
    const expected = then === "signOut" ? null : "other-user";

    wire.release(
      status === 200
        ? { body: answer("refreshed-first") }
        : { status, body: { error: "invalid_grant" } },
    );
    await expect(refresh).resolves.toBeUndefined();
    await settle();
    expect(s.authStore.token?.access_token ?? null).toBe(expected);
    expect(s.storedToken()?.access_token ?? null).toBe(expected);
    expect(s.log.messages("error")).toEqual([]);
  });

  it("the 30 s retry does not run after sign-out", async () => {
    const s = await load();
    s.cloud.on("POST", "/oauth/token", () => {
      throw new Error("offline");
    });
    s.auth.emit("success", answer("first"));
    await s.refreshAccessToken();
    await s.signOut();
    await vi.advanceTimersByTimeAsync(60_000);
    await settle();
    expect(s.cloud.requests).toHaveLength(1);
    expect(s.authStore.token).toBeNull();
  });

  it("a transport failure after sign-out schedules no retry", async () => {
    const s = await load();
    const wire = deferredAnswer();
    s.cloud.on("POST", "/oauth/token", wire.route);
    s.auth.emit("success", answer("first"));
    const refresh = s.refreshAccessToken();
    await settle();
    await s.signOut();
    wire.fail(new Error("offline"));
    await refresh;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.cloud.requests).toHaveLength(1);
    expect(s.log.messages("error")).toEqual([]);
  });
});

describe("refresh triggers", () => {
  it.each([
    { event: "online", expired: true, refreshes: 1 },
    { event: "online", expired: false, refreshes: 0 },
    { event: "visibilitychange", expired: true, refreshes: 1 },
    { event: "visibilitychange", expired: false, refreshes: 0 },
  ])("$event with an expired token: $expired", async ({ event, expired, refreshes }) => {
    const s = await load();
    s.cloud.on("POST", "/oauth/token", { body: answer("second") });
    s.scheduleTokenRefresh();
    s.auth.emit("success", answer("first", { expires_in: expired ? -10 : HOUR }));
    await settle();
    s.cloud.requests.length = 0;
    if (event === "online") window.dispatchEvent(new Event("online"));
    else document.dispatchEvent(new Event("visibilitychange"));
    await settle();
    expect(s.cloud.requests).toHaveLength(refreshes);
  });
});

describe("sign-in events", () => {
  it("a token answer signs in and is stored", async () => {
    const s = await load();
    s.authStore.isAuthenticating = true;
    s.auth.emit("success", answer("first"));
    await settle();
    expect(s.authStore.isAuthenticated).toBe(true);
    expect(s.authStore.isAuthenticating).toBe(false);
    expect(s.storedToken()).toEqual({ ...answer("first"), expires_at: start + HOUR * 1000 });
  });

  it.each([
    { payload: "timeout", status: 408, message: "408: timeout" },
    {
      payload: "Server returned error response",
      status: 500,
      message: "500: Server returned error response",
    },
    {
      payload: "access_denied: user cancelled",
      status: 500,
      message: "500: access_denied: user cancelled",
    },
  ])("auth:error $payload gives HttpError $status", async ({ payload, status, message }) => {
    const s = await load({ "auth:token": storedRecord("kept", start + 1000) });
    s.auth.emit("success", answer("first"));
    s.secrets.values.set("auth:token", storedRecord("kept", start + 1000));
    s.authStore.isAuthenticating = true;
    s.auth.emit("error", payload);
    expect(s.authStore.error).toBeInstanceOf(s.HttpError);
    expect(s.authStore.error).toMatchObject({ statusCode: status, message });
    expect(s.authStore.token).toBeNull();
    expect(s.authStore.isAuthenticating).toBe(false);
    expect(s.storedToken()?.access_token).toBe("kept");
  });

  const launch = {
    ...answer("ehr"),
    patient: { fhirId: "p1", firstName: null, lastName: "Doe", dob: "" },
    encounter: "e1",
  };

  it("an EHR launch with the flag off is discarded with its error", async () => {
    const s = await load();
    expect(() => s.handleAuthSuccess(launch)).toThrow(
      "Epic EHR Launch triggered but feature flag is not enabled. Discarding token.",
    );
    expect(s.log.messages()).toEqual([
      "Received EHR Launch event",
      "Epic EHR Launch triggered but feature flag is not enabled. Discarding token.",
    ]);
    expect(s.authStore.ehrToken).toBeNull();
    expect(s.authStore.token).toBeNull();
  });

  it("an EHR launch with the flag on is held in memory and signs nobody in", async () => {
    const s = await load();
    s.featureFlagStore.featureFlags = { "feature-epic-ehr-save-to-record": true };
    s.auth.emit("success", answer("user"));
    await settle();
    s.auth.emit("success", launch);
    await settle();
    expect(s.authStore.ehrToken).toEqual({ ...launch, expires_at: start + HOUR * 1000 });
    expect(s.authStore.token?.access_token).toBe("user");
    expect(s.storedToken()?.access_token).toBe("user");
    expect(s.log.messages("info")).toContain("Received EHR Launch event");
  });

  it("a launch link the platform could not read changes nothing", async () => {
    const s = await load();
    s.auth.emit("success", "brelo://launch?broken");
    expect(s.authStore.token).toBeNull();
    expect(s.authStore.ehrToken).toBeNull();
  });
});

describe("restoreSession", () => {
  const valid = storedRecord("stored", start + HOUR * 1000);
  it.each([
    { case: "no record", stored: undefined, me: 200, token: null, left: undefined, requests: 0 },
    {
      case: "no scope",
      stored: storedRecord("s", start + 1e6, { scope: undefined }),
      me: 200,
      token: null,
      left: undefined,
      requests: 0,
    },
    {
      case: "empty access token",
      stored: storedRecord("", start + 1e6),
      me: 200,
      token: null,
      left: undefined,
      requests: 0,
    },
    { case: "not JSON", stored: "{oops", me: 200, token: null, left: undefined, requests: 0 },
    {
      case: "expired",
      stored: storedRecord("old", start - 1),
      me: 200,
      token: null,
      left: "old",
      requests: 0,
    },
    {
      case: "rejected by the service",
      stored: valid,
      me: 401,
      token: null,
      left: undefined,
      requests: 1,
    },
    { case: "refused with 403", stored: valid, me: 403, token: null, left: undefined, requests: 1 },
    { case: "failing with 503", stored: valid, me: 503, token: null, left: "stored", requests: 1 },
    { case: "failing with 500", stored: valid, me: 500, token: null, left: "stored", requests: 1 },
    { case: "busy with 429", stored: valid, me: 429, token: null, left: "stored", requests: 1 },
    { case: "accepted", stored: valid, me: 200, token: "stored", left: "refreshed", requests: 2 },
    {
      case: "service unreachable",
      stored: valid,
      me: "down",
      token: null,
      left: "stored",
      requests: 1,
    },
  ])("$case", async ({ stored, me, token, left, requests }) => {
    const s = await load(stored === undefined ? {} : { "auth:token": stored });
    s.cloud.on("GET", "/v1/users/me", () => {
      if (me === "down") throw new Error("unreachable");
      return {
        status: me as number,
        body: me === 200 ? { user: { id: "u1" } } : { message: "stale" },
      };
    });
    s.cloud.on("POST", "/oauth/token", { body: answer("refreshed") });
    const restoring = s.restoreSession();
    expect(s.authStore.isAuthenticating).toBe(true);
    await restoring;
    expect(s.authStore.isAuthenticating).toBe(false);
    expect(s.authStore.token?.access_token ?? null).toBe(token);
    await settle();
    expect(s.cloud.requests).toHaveLength(requests);
    expect(s.storedToken()?.access_token).toBe(left);
    if (requests > 0) expect(s.cloud.requests[0].headers.authorization).toBe("Bearer stored");
  });

  it("keeps a record through an outage and takes it back by itself once the service answers", async () => {
    const s = await load({ "auth:token": valid });
    let up = false;
    s.cloud.on("GET", "/v1/users/me", () => {
      if (!up) throw new Error("unreachable");
      return { body: { user: { id: "u1" } } };
    });
    s.cloud.on("POST", "/oauth/token", { body: answer("refreshed") });
    await s.restoreSession();
    expect(s.authStore.token).toBeNull();
    // Still down 30 s later: asked again, then after 60 s more.
    await vi.advanceTimersByTimeAsync(30_000);
    await settle();
    expect(s.cloud.requestsTo("GET", "/v1/users/me")).toHaveLength(2);
    expect(s.authStore.token).toBeNull();
    up = true;
    await vi.advanceTimersByTimeAsync(59_999);
    expect(s.cloud.requestsTo("GET", "/v1/users/me")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(s.authStore.token?.access_token).toBe("refreshed");
    // Nothing is left waiting.
    await vi.advanceTimersByTimeAsync(10 * 60 * 1000);
    expect(s.cloud.requestsTo("GET", "/v1/users/me")).toHaveLength(3);
  });

  it.each([
    {
      case: "the browser comes back online",
      resume: (s: Loaded) => {
        s.scheduleTokenRefresh();
        window.dispatchEvent(new Event("online"));
      },
    },
    { case: "the service answers again", resume: (s: Loaded) => s.resumeSession() },
  ])("retries a kept record at once when $case", async ({ resume }) => {
    const s = await load({ "auth:token": valid });
    let up = false;
    s.cloud.on("GET", "/v1/users/me", () => {
      if (!up) return { status: 502, body: "" };
      return { body: { user: { id: "u1" } } };
    });
    s.cloud.on("POST", "/oauth/token", { body: answer("refreshed") });
    await s.restoreSession();
    up = true;
    resume(s);
    await settle();
    expect(s.cloud.requestsTo("GET", "/v1/users/me")).toHaveLength(2);
    expect(s.authStore.token?.access_token).toBe("refreshed");
  });

  it("a browser sign-in started during an outage ends the waiting restore", async () => {
    const s = await load({ "auth:token": valid });
    s.cloud.on("GET", "/v1/users/me", () => {
      throw new Error("unreachable");
    });
    await s.restoreSession();
    await s.signIn();
    s.resumeSession();
    await vi.advanceTimersByTimeAsync(10 * 60 * 1000);
    await settle();
    expect(s.cloud.requestsTo("GET", "/v1/users/me")).toHaveLength(1);
    expect(s.authStore.isAuthenticating).toBe(true);
  });

  it("does not refresh from the splash window, whose refresh would race the side panel's", async () => {
    window.history.replaceState(null, "", "/splash");
    try {
      const s = await load({ "auth:token": valid });
      s.cloud.on("GET", "/v1/users/me", { body: { user: { id: "u1" } } });
      s.cloud.on("POST", "/oauth/token", { body: answer("refreshed") });
      await s.restoreSession();
      await settle();
      expect(s.authStore.token?.access_token).toBe("stored");
      expect(s.cloud.requestsTo("POST", "/oauth/token")).toHaveLength(0);
    } finally {
      window.history.replaceState(null, "", "/");
    }
  });

  it("moves a record left in local storage into the protected store once", async () => {
    localStorage.setItem("auth:token", storedRecord("legacy", start + HOUR * 1000));
    const s = await load();
    s.cloud.on("GET", "/v1/users/me", { body: { user: { id: "u1" } } });
    s.cloud.on("POST", "/oauth/token", { status: 503, body: "" });
    await s.restoreSession();
    expect(s.authStore.token?.access_token).toBe("legacy");
    expect(localStorage.getItem("auth:token")).toBeNull();
    expect(s.secrets.operations.slice(0, 2)).toEqual(["get auth:token", "set auth:token"]);
  });

  it("a sign-in that finishes during the check wins", async () => {
    const s = await load({ "auth:token": valid });
    const me = deferredAnswer();
    s.cloud.on("GET", "/v1/users/me", me.route);
    const restoring = s.restoreSession();
    await settle();
    s.auth.emit("success", answer("fresh"));
    me.release({ body: { user: { id: "u1" } } });
    await restoring;
    await settle();
    expect(s.authStore.token?.access_token).toBe("fresh");
    expect(s.cloud.requestsTo("POST", "/oauth/token")).toHaveLength(0);
  });
});

describe("signIn and signOut", () => {
  it("signIn clears the session, reports the event and asks the host to sign in", async () => {
    const s = await load();
    s.auth.emit("success", answer("first"));
    await settle();
    await s.signIn();
    await settle();
    expect(s.authStore.token).toBeNull();
    expect(s.authStore.isAuthenticating).toBe(true);
    expect(s.storedToken()).toBeUndefined();
    expect(s.auth.service.login).toHaveBeenCalledOnce();
    expect(datadogRum.addAction).toHaveBeenCalledWith("login", undefined);
  });

  it("signOut clears the session and the stored record, in order after the last write", async () => {
    const s = await load();
    s.auth.emit("success", answer("first"));
    s.authStore.ehrToken = null;
    await s.signOut();
    await settle();
    expect(s.secrets.operations).toEqual(["set auth:token", "delete auth:token"]);
    expect(s.storedToken()).toBeUndefined();
    expect(s.authStore.token).toBeNull();
    expect(s.auth.service.logout).toHaveBeenCalledOnce();
    expect(datadogRum.addAction).toHaveBeenCalledWith("logout", undefined);
  });
});
