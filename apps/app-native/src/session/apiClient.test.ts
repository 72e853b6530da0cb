import { beforeEach, describe, expect, it, vi } from "vitest";
import { platform } from "../platform";
import { createFetch } from "../platform/testing/realFetch";
import { installFakeHost, uninstallFakeHost } from "../platform/testing/fakeHost";
import {
  createServiceClient,
  getAccountsClient,
  getApiClient,
  setAccessTokenProvider,
} from "./apiClient";
import { bindFakePlatform, type FakeCloud } from "./testing/fakes";

let cloud: FakeCloud;
let token: string | undefined;

beforeEach(() => {
  ({ cloud } = bindFakePlatform(platform));
  token = undefined;
  setAccessTokenProvider(() => token);
});

describe("ApiClient", () => {
  it("builds the address from the base, the path template and the query", async () => {
    const client = createServiceClient<Record<string, never>>("http://svc.test/");
    const untyped = client as unknown as {
      GET(path: string, init: object): Promise<unknown>;
    };
    await untyped.GET("/v1/users/me/templates/{id}", {
      params: {
        path: { id: "a b/" },
        query: { isCustom: true, skip: null, tag: ["x", "y&z"], none: undefined },
      },
    });
    expect(cloud.requests[0].url.href).toBe(
      "http://svc.test/v1/users/me/templates/a%20b%2F?isCustom=true&tag=x&tag=y%26z",
    );
  });

  it("sends JSON with the headers merged in order: defaults, call headers, header parameters", async () => {
    cloud.on("POST", "/v1/consultations/summary", {
      body: { format: "html", summary: "s", templateId: "t" },
    });
    await getApiClient().POST("/v1/consultations/summary", {
      headers: { "x-one": "call", "x-two": "call" },
      params: { header: { "x-retry-count": "2" } },
      body: {
        consultationMetadata: {},
        transcription: {} as never,
        templateId: "t",
      },
    });
    const [request] = cloud.requests;
    expect(request.headers["content-type"]).toBe("application/json");
    expect(request.headers["x-retry-count"]).toBe("2");
    expect(request.headers["x-one"]).toBe("call");
    expect(request.body).toEqual({ consultationMetadata: {}, transcription: {}, templateId: "t" });
  });

  it.each([
    { case: "signed out", token: undefined, own: undefined, expected: undefined },
    { case: "signed in", token: "tok", own: undefined, expected: "Bearer tok" },
    { case: "own header", token: "tok", own: "Bearer other", expected: "Bearer other" },
    {
      case: "own header signed out",
      token: undefined,
      own: "Bearer other",
      expected: "Bearer other",
    },
  ])("the bearer header: $case", async ({ token: held, own, expected }) => {
    token = held;
    cloud.on("GET", "/v1/health", { body: { status: "OK" } });
    await getApiClient().GET("/v1/health", own ? { headers: { Authorization: own } } : undefined);
    expect(cloud.requests[0].headers.authorization).toBe(expected);
  });

  it.each([
    {
      case: "200 JSON",
      answer: { status: 200, body: { status: "OK" } },
      data: { status: "OK" },
      error: undefined,
    },
    { case: "204", answer: { status: 204 }, data: {}, error: undefined },
    {
      case: "200 Content-Length 0",
      answer: { status: 200, headers: { "Content-Length": "0" } },
      data: {},
      error: undefined,
    },
    { case: "200 empty body", answer: { status: 200, body: "" }, data: {}, error: undefined },
    {
      case: "404 JSON",
      answer: { status: 404, body: { message: "x" } },
      data: undefined,
      error: { message: "x" },
    },
    {
      case: "500 text",
      answer: { status: 500, body: "Internal" },
      data: undefined,
      error: "Internal",
    },
    { case: "401 empty", answer: { status: 401, body: "" }, data: undefined, error: {} },
    {
      case: "400 Content-Length 0",
      answer: { status: 400, headers: { "Content-Length": "0" } },
      data: undefined,
      error: {},
    },
  ])("result of $case", async ({ answer, data, error }) => {
    cloud.on("GET", "/v1/health", answer);
    const result = await getApiClient().GET("/v1/health");
    expect(result.response.status).toBe(answer.status);
    expect(result.data).toEqual(data);
    expect(result.error).toEqual(error);
  });

  it("fails only when nothing could be sent or read", async () => {
    cloud.on("GET", "/v1/health", () => {
      throw new Error("url not allowed on the configured scope");
    });
    await expect(getApiClient().GET("/v1/health")).rejects.toThrow(TypeError);
    cloud.on("GET", "/v1/users/me", { status: 200, body: "<html>" });
    await expect(getApiClient().GET("/v1/users/me")).rejects.toThrow(SyntaxError);
  });

  it("the accounts client talks to the identity provider without the bearer middleware", async () => {
    token = "tok";
    cloud.on("POST", "/oauth/token", { body: { access_token: "a", token_type: "bearer" } });
    await getAccountsClient().POST("/oauth/token", {
      body: { refresh_token: "r", grant_type: "refresh_token", client_id: "c" },
    });
    const [request] = cloud.requests;
    expect(request.url.origin).toBe(new URL(import.meta.env.VITE_AUTH0_DOMAIN).origin);
    expect(request.headers.authorization).toBeUndefined();
    expect(getApiClient()).toBe(getApiClient());
  });

  it("hands a call's abort signal over the platform's fetch to the host", async () => {
    const host = installFakeHost();
    try {
      platform.bind("fetch", createFetch());
      host.handle("plugin:http|fetch", () => new Promise(() => undefined));
      host.handle("plugin:http|abort", () => null);
      const controller = new AbortController();
      const call = getApiClient().GET("/v1/health", { signal: controller.signal });
      await vi.waitFor(() => expect(host.callsOf("plugin:http|fetch")).toHaveLength(1));
      controller.abort();
      await expect(call).rejects.toMatchObject({ name: "AbortError" });
      const { requestId } = host.callsOf("plugin:http|fetch")[0].args;
      expect(host.callsOf("plugin:http|abort").map((c) => c.args)).toEqual([{ requestId }]);
    } finally {
      uninstallFakeHost();
    }
  });
});
