// Stand-ins for the platform services the session uses, for tests: a cloud service and identity
// provider behind the `fetch` service, a recording logger, the auth service with its events, and
// the protected store, and the feature flags. Requests and answers go through real Request and Response objects.
import { vi } from "vitest";
import type {
  AuthEventCallback,
  AuthEventKind,
  FetchService,
  platform as Platform,
} from "../../platform";
import { defaultFeatureFlags, featureFlagStore, type FeatureFlag } from "../featureFlags";
import type { SecretStore } from "../secretStore";

export interface ReceivedRequest {
  method: string;
  url: URL;
  path: string;
  /** Lower-case names. */
  headers: Record<string, string>;
  /** The JSON body parsed, else its text; undefined without a body. */
  body: unknown;
}

export interface CloudAnswer {
  status?: number;
  /** An object goes out as its JSON text, a text unchanged. */
  body?: unknown;
  headers?: Record<string, string>;
}

/** An answer, or a handler making one; a handler that throws is a transport failure. */
export type CloudRoute =
  CloudAnswer | ((request: ReceivedRequest) => CloudAnswer | Promise<CloudAnswer>);

const nullBodyStatuses = new Set([204, 205, 304]);

export function createFakeCloud() {
  const routes = new Map<string, CloudRoute>();
  const requests: ReceivedRequest[] = [];

  const fetch: FetchService = async (input, init) => {
    const request =
      input instanceof Request && init === undefined ? input : new Request(input, init);
    const url = new URL(request.url);
    const headers: Record<string, string> = {};
    request.headers.forEach((value, name) => {
      headers[name.toLowerCase()] = value;
    });
    const text = request.method === "GET" || request.method === "HEAD" ? "" : await request.text();
    let body: unknown = undefined;
    if (text) {
      try {
        body = JSON.parse(text);
      } catch {
        body = text;
      }
    }
    const received: ReceivedRequest = {
      method: request.method,
      url,
      path: url.pathname,
      headers,
      body,
    };
    requests.push(received);

    const route = routes.get(`${request.method} ${url.pathname}`);
    if (route === undefined)
      return new Response(JSON.stringify({ message: "no route" }), { status: 404 });
    let answer: CloudAnswer;
    try {
      answer = typeof route === "function" ? await route(received) : route;
    } catch (failure) {
      // What the platform's fetch gives for a refusal or a transport failure.
      throw new TypeError(String(failure), { cause: failure });
    }
    const unknownKeys = Object.keys(answer).filter(
      (key) => !["status", "body", "headers"].includes(key),
    );
    if (unknownKeys.length > 0) {
      throw new Error(
        `a cloud answer has status, body and headers only, not ${unknownKeys.join(", ")}`,
      );
    }
    const status = answer.status ?? 200;
    const payload =
      nullBodyStatuses.has(status) || answer.body === undefined
        ? null
        : typeof answer.body === "string"
          ? answer.body
          : JSON.stringify(answer.body);
    return new Response(payload, { status, headers: answer.headers });
  };

  return {
    fetch,
    requests,
    /** Answers method + path (any origin, any query) with the route from now on. */
    on(method: string, path: string, route: CloudRoute) {
      routes.set(`${method} ${path}`, route);
    },
    requestsTo(method: string, path: string) {
      return requests.filter((request) => request.method === method && request.path === path);
    },
  };
}

export type FakeCloud = ReturnType<typeof createFakeCloud>;

/** An answer that arrives when the test says so. */
export function deferredAnswer() {
  let release: (answer: CloudAnswer) => void = () => undefined;
  let fail: (reason: unknown) => void = () => undefined;
  const answer = new Promise<CloudAnswer>((resolve, reject) => {
    release = resolve;
    fail = reject;
  });
  return { route: () => answer, release, fail };
}

export interface LogRecord {
  level: "debug" | "info" | "warn" | "error";
  message: string;
  value: unknown;
}

export function createRecordingLogger() {
  const records: LogRecord[] = [];
  const text = (value: unknown) => (value instanceof Error ? value.message : String(value));
  return {
    records,
    messages: (level?: LogRecord["level"]) =>
      records.filter((record) => !level || record.level === level).map((record) => record.message),
    logger: {
      debug: (message: string) => void records.push({ level: "debug", message, value: message }),
      info: (message: string) => void records.push({ level: "info", message, value: message }),
      warn: (message: string) => void records.push({ level: "warn", message, value: message }),
      error: (value: unknown) => void records.push({ level: "error", message: text(value), value }),
    },
  };
}

export function createFakeAuth() {
  const listeners: Record<AuthEventKind, Set<AuthEventCallback>> = {
    success: new Set(),
    error: new Set(),
  };
  const inbox = { open: false, kept: [] as unknown[], calls: [] as ("open" | "close")[] };
  return {
    /** The host's launch inbox: what it keeps while closed, and the page's calls. */
    inbox,
    service: {
      login: vi.fn(() => Promise.resolve(null)),
      logout: vi.fn(() => Promise.resolve(null)),
      listen(kind: AuthEventKind, callback: AuthEventCallback) {
        listeners[kind].add(callback);
        return () => void listeners[kind].delete(callback);
      },
      openLaunchInbox() {
        inbox.calls.push("open");
        inbox.open = true;
        return Promise.resolve(inbox.kept.splice(0));
      },
      closeLaunchInbox() {
        inbox.calls.push("close");
        inbox.open = false;
        return Promise.resolve();
      },
    },
    /** Delivers a host event as the platform's auth service does (after its link parsing). */
    emit(kind: AuthEventKind, payload: unknown) {
      for (const callback of [...listeners[kind]]) callback(payload);
    },
  };
}

/** The host's protected store in memory, recording each operation in order. */
export function createMemorySecretStore(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  const operations: string[] = [];
  const store: SecretStore = {
    get: (key) => {
      operations.push(`get ${key}`);
      return Promise.resolve(values.get(key) ?? null);
    },
    set: (key, value) => {
      operations.push(`set ${key}`);
      values.set(key, value);
      return Promise.resolve();
    },
    delete: (key) => {
      operations.push(`delete ${key}`);
      values.delete(key);
      return Promise.resolve();
    },
  };
  return { store, values, operations };
}

/** Binds the fakes into a (fresh) platform registry. */
export function bindFakePlatform(platform: typeof Platform, appVersion = "1.3.1") {
  const cloud = createFakeCloud();
  const log = createRecordingLogger();
  const auth = createFakeAuth();
  platform
    .bind("fetch", cloud.fetch)
    .bind("logger", log.logger)
    .bind("auth", auth.service)
    .bind("appInfo", {
      getName: () => Promise.resolve("MARVEK"),
      getVersion: () => Promise.resolve(appVersion),
      getOs: () =>
        Promise.resolve({
          arch: "x86_64",
          platform: { name: "linux", version: "6.1.0", type: "Linux" },
          family: "unix",
        }),
    });
  return { cloud, log, auth };
}

/** The feature flags as loaded for the signed-in user: the defaults, with `flags` changed. */
export function setFlags(flags: Partial<Record<FeatureFlag, boolean>>) {
  featureFlagStore.featureFlags = { ...defaultFeatureFlags, ...flags };
}
