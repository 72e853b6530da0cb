import { datadogRum } from "@datadog/browser-rum";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { platform } from "../platform";
import {
  analyticsDocumentTypes,
  chatIntentIds,
  isAnalyticsActionName,
  plainActionNames,
  type AnalyticsActionName,
} from "./actions";
import {
  loadTelemetryClient,
  monitoring,
  shouldRecordSession,
  type MonitoredUser,
} from "./monitoring";

// The telemetry client itself is not started in tests: its entry points are watched, while the
// user context stays the real one, so `getUser` and the replay rule read back what was set.
beforeEach(async () => {
  await loadTelemetryClient();
  vi.spyOn(datadogRum, "init").mockImplementation(() => undefined);
  vi.spyOn(datadogRum, "startSessionReplayRecording").mockImplementation(() => undefined);
  vi.spyOn(datadogRum, "stopSessionReplayRecording").mockImplementation(() => undefined);
  vi.spyOn(datadogRum, "addAction").mockImplementation(() => undefined);
  vi.spyOn(datadogRum, "addError").mockImplementation(() => undefined);
  vi.spyOn(datadogRum, "setGlobalContextProperty").mockImplementation(() => undefined);
  vi.spyOn(datadogRum, "removeGlobalContextProperty").mockImplementation(() => undefined);
});

afterEach(() => {
  datadogRum.clearUser();
  vi.restoreAllMocks();
});

const user = (organization?: MonitoredUser["organization"]): MonitoredUser => ({
  id: "u1",
  email: "a@b.c",
  displayName: "Ann Bee",
  organization,
});

describe("monitoring.init", () => {
  it("starts the telemetry client with every session recorded and replays started on demand", () => {
    monitoring.init({
      applicationId: "app-id",
      clientToken: "token",
      site: "datadoghq.eu",
      env: "prod",
      serviceName: "svc",
      allowedTracingUrls: ["http://api"],
    });
    expect(datadogRum.init).toHaveBeenCalledExactlyOnceWith({
      service: "svc",
      applicationId: "app-id",
      clientToken: "token",
      site: "datadoghq.eu",
      env: "prod",
      version: undefined,
      allowedTracingUrls: ["http://api"],
      sessionSampleRate: 100,
      sessionReplaySampleRate: 100,
      startSessionReplayRecordingManually: true,
      trackUserInteractions: false,
      trackResources: true,
      trackLongTasks: true,
      defaultPrivacyLevel: "mask",
      actionNameAttribute: "data-analytics-name",
      sessionPersistence: ["cookie", "local-storage"],
    });
  });

  it("startMonitoring uses the build settings and adds the version and the host's os", async () => {
    const os = {
      arch: "aarch64",
      platform: { name: "linux", version: "6.1.0-13-arm64", type: "Linux" },
      family: "unix",
    };
    platform.bind("appInfo", {
      getName: () => Promise.resolve("MARVEK"),
      getVersion: () => Promise.resolve("1.3.1"),
      getOs: () => Promise.resolve(os),
    });
    const { startMonitoring } = await import("./startMonitoring");

    startMonitoring();
    startMonitoring(); // once per page

    expect(datadogRum.init).toHaveBeenCalledTimes(1);
    expect(datadogRum.init).toHaveBeenCalledWith(
      expect.objectContaining({
        applicationId: import.meta.env.VITE_DATADOG_APPLICATION_ID,
        clientToken: import.meta.env.VITE_DATADOG_CLIENT_TOKEN,
        site: import.meta.env.VITE_DATADOG_SITE,
        env: (import.meta.env as Record<string, string>).VITE_DATADOG_ENV,
        service: "brelo-desktop-frontend-app",
        version: undefined,
        defaultPrivacyLevel: "mask-user-input",
        allowedTracingUrls: [import.meta.env.VITE_API_SERVER_URL],
        trackUserInteractions: false,
      }),
    );
    await vi.waitFor(() => {
      expect(datadogRum.setGlobalContextProperty).toHaveBeenCalledWith("os", os);
      expect(datadogRum.setGlobalContextProperty).toHaveBeenCalledWith("appVersion", "1.3.1");
    });
  });
});

describe("user identification and the replay rule", () => {
  it.each([
    { organization: { name: "daroveri", displayName: "Daroveri" }, replay: true },
    { organization: { name: "Daroveri" }, replay: false },
    { organization: { name: "other" }, replay: false },
    { organization: { displayName: "no name" }, replay: false },
    { organization: null, replay: false },
    { organization: undefined, replay: false },
  ])("organization $organization → replay $replay", ({ organization, replay }) => {
    monitoring.setUser(user(organization));
    expect(shouldRecordSession()).toBe(replay);
    expect(datadogRum.startSessionReplayRecording).toHaveBeenCalledTimes(replay ? 1 : 0);

    monitoring.clearUser();
    expect(datadogRum.stopSessionReplayRecording).toHaveBeenCalledTimes(replay ? 1 : 0);
    expect(monitoring.getUser()).toBeUndefined();
    expect(shouldRecordSession()).toBe(false);
  });

  it("sends displayName as the name and reads it back", () => {
    monitoring.setUser(user({ name: "x", displayName: "X Ltd" }));
    expect(datadogRum.getUser()).toEqual({
      id: "u1",
      email: "a@b.c",
      name: "Ann Bee",
      organization: { name: "x", displayName: "X Ltd" },
    });
    expect(monitoring.getUser()).toEqual(user({ name: "x", displayName: "X Ltd" }));
  });

  it("without a user nothing is replay-recorded", () => {
    expect(shouldRecordSession()).toBe(false);
    monitoring.startSessionRecording();
    expect(datadogRum.startSessionReplayRecording).not.toHaveBeenCalled();
  });
});

describe("analytics actions", () => {
  it("holds fifty-two names, three of them families", () => {
    expect(plainActionNames.length + 3).toBe(52);
    expect(new Set(plainActionNames).size).toBe(plainActionNames.length);
    for (const name of plainActionNames) expect(name).toMatch(/^[a-z]+(-[a-z]+)*$/);
  });

  it.each([
    ["login", true],
    ["click-update-install-retry", true],
    ["viewed-consultation:summary", true],
    ["edited-dictation:transcript", true],
    ["chat-intent-matched:persist-summary", true],
    ["viewed-consultation", false],
    ["edited-", false],
    ["chat-intent-matched:unknown", false],
    ["chat-intent-matched", false],
    ["Login", false],
    ["logged-in", false],
  ])("%s is a name of the list: %s", (name, expected) => {
    expect(isAnalyticsActionName(name)).toBe(expected);
  });

  it("every family member built from the document types and intents is a name", () => {
    for (const type of analyticsDocumentTypes) {
      expect(isAnalyticsActionName(`viewed-${type}`)).toBe(true);
      expect(isAnalyticsActionName(`edited-${type}`)).toBe(true);
    }
    for (const id of chatIntentIds)
      expect(isAnalyticsActionName(`chat-intent-matched:${id}`)).toBe(true);
  });

  it("sendEvent and sendError pass the name, data and context on", () => {
    const error = new Error("boom");
    monitoring.sendEvent("edited-consultation:letter", { templateId: "t1" });
    monitoring.sendEvent("logout");
    monitoring.sendError(error, { where: "test" });
    expect(datadogRum.addAction).toHaveBeenNthCalledWith(1, "edited-consultation:letter", {
      templateId: "t1",
    });
    expect(datadogRum.addAction).toHaveBeenNthCalledWith(2, "logout", undefined);
    expect(datadogRum.addError).toHaveBeenCalledWith(error, { where: "test" });
  });

  it("the compiler refuses names outside the list", () => {
    const send = (name: AnalyticsActionName) => name;
    // @ts-expect-error not a name of the list
    send("clicked-logout");
    // @ts-expect-error not a document type
    send("viewed-consultation:memo");
    // @ts-expect-error not an intent id
    send("chat-intent-matched:weather");
    // @ts-expect-error names are lower case
    send("LOGIN");
    expect(send("viewed-consultation:codes")).toBe("viewed-consultation:codes");
  });
});

describe("before the telemetry client is loaded", () => {
  it("keeps every call in order for the client, and knows the user at once", async () => {
    vi.resetModules();
    const fresh = await import("./monitoring");
    const calls: string[] = [];
    const note =
      (name: string) =>
      (...args: unknown[]) => {
        calls.push(`${name} ${JSON.stringify(args)}`);
      };
    vi.mocked(datadogRum.init).mockImplementation(note("init"));
    vi.mocked(datadogRum.addAction).mockImplementation(note("addAction"));
    vi.mocked(datadogRum.setGlobalContextProperty).mockImplementation(note("setGlobal"));
    vi.mocked(datadogRum.startSessionReplayRecording).mockImplementation(note("startReplay"));
    const setUser = vi.spyOn(datadogRum, "setUser");

    fresh.monitoring.init({
      applicationId: "app-id",
      clientToken: "token",
      site: "datadoghq.eu",
      env: "prod",
      serviceName: "svc",
      allowedTracingUrls: [],
    });
    fresh.monitoring.addGlobalProperty("appVersion", "1.3.1");
    fresh.monitoring.setUser(user({ name: "daroveri" }));
    fresh.monitoring.sendEvent("login");
    expect(fresh.monitoring.getUser()).toEqual(user({ name: "daroveri" }));
    expect(fresh.shouldRecordSession()).toBe(true);
    expect(calls).toEqual([]);
    expect(setUser).not.toHaveBeenCalled();

    await fresh.loadTelemetryClient();
    expect(calls.map((call) => call.split(" ")[0])).toEqual([
      "init",
      "setGlobal",
      "startReplay",
      "addAction",
    ]);
    expect(calls[1]).toBe('setGlobal ["appVersion","1.3.1"]');
    expect(calls[3]).toBe('addAction ["login",null]');
    expect(setUser).toHaveBeenCalledExactlyOnceWith({
      id: "u1",
      email: "a@b.c",
      name: "Ann Bee",
      organization: { name: "daroveri" },
    });
    expect(datadogRum.getUser()).toEqual({
      id: "u1",
      email: "a@b.c",
      name: "Ann Bee",
      organization: { name: "daroveri" },
    });

    // From then on calls go straight to the client.
    fresh.monitoring.sendEvent("logout");
    expect(calls.at(-1)).toBe('addAction ["logout",null]');
  });
});
