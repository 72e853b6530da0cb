import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { createFetch } from "./fetch";

const fromBase64 = (text: string) => Uint8Array.from(atob(text), (char) => char.charCodeAt(0));

describe("fetch over the host's HTTP service", () => {
  let host: FakeHost;
  const fetch = createFetch();

  const answer = (status: number, body: string, headers: Record<string, string> = {}) => {
    host.handle("plugin:http|fetch", (args) => ({
      status,
      statusText: "",
      headers,
      url: args.url,
      body,
    }));
  };

  beforeEach(() => {
    host = installFakeHost();
  });

  it("sends method, address, lower-case headers and no body for a GET", async () => {
    answer(200, "{}");
    await fetch("http://localhost:6060/v1/users/me?x=1", {
      headers: { Authorization: "Bearer t", "X-App-Version": "1.3.1" },
    });
    expect(host.callsOf("plugin:http|fetch")).toEqual([
      {
        cmd: "plugin:http|fetch",
        args: {
          url: "http://localhost:6060/v1/users/me?x=1",
          method: "GET",
          headers: { authorization: "Bearer t", "x-app-version": "1.3.1" },
          body: null,
          requestId: expect.any(String) as unknown,
        },
      },
    ]);
  });

  it("sends the body's bytes as base64", async () => {
    answer(201, "{}");
    const bytes = new Uint8Array(33000).map((_, i) => (i * 7) % 256);
    await fetch(new Request("http://localhost:6060/v1/upload", { method: "PUT", body: bytes }));
    const args = host.calls[0].args;
    expect(args.method).toBe("PUT");
    expect(Buffer.from(args.body as string, "base64").equals(bytes)).toBe(true);
  });

  it("sends a JSON body as its text", async () => {
    answer(200, "{}");
    await fetch("http://localhost:6060/v1/letters", {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ templateId: "t1" }),
    });

    const [json] = host.calls.map((call) => call.args);
    expect(new TextDecoder().decode(fromBase64(json.body as string))).toBe('{"templateId":"t1"}');
  });

  it.each([
    { case: "204", status: 204, body: "", text: "" },
    { case: "205 with a stray body", status: 205, body: "ignored", text: "" },
    { case: "304", status: 304, body: "", text: "" },
    { case: "an empty 200", status: 200, body: "", text: "" },
    { case: "text", status: 200, body: "plain words", text: "plain words" },
    {
      case: "an object",
      status: 200,
      body: '{"id":"u1","n":[1,2]}',
      text: '{"id":"u1","n":[1,2]}',
    },
    { case: "JSON true", status: 200, body: "true", text: "true" },
    { case: "JSON 42", status: 200, body: "42", text: "42" },
    { case: 'JSON "abc"', status: 200, body: '"abc"', text: '"abc"' },
    { case: "JSON null", status: 200, body: "null", text: "null" },
    { case: "a 404 with text", status: 404, body: "Not Found", text: "Not Found" },
    { case: "a 422 with JSON", status: 422, body: '{"error":"bad"}', text: '{"error":"bad"}' },
  ])("keeps the body of $case as sent", async ({ status, body, text }) => {
    answer(status, body, { "content-type": "application/json", "x-request-id": "r1" });
    const response = await fetch("http://localhost:6060/v1/x");
    expect(response.status).toBe(status);
    expect(response.ok).toBe(status >= 200 && status < 300);
    expect(response.statusText).toBe("");
    expect(response.headers.get("x-request-id")).toBe("r1");
    expect(await response.text()).toBe(text);
  });

  it.each([
    ["true", true],
    ["42", 42],
    ['"abc"', "abc"],
    ['{"a":1}', { a: 1 }],
  ])("reads JSON %s back as the value", async (body, value) => {
    answer(200, body);
    expect(await (await fetch("http://localhost:6060/v1/x")).json()).toEqual(value);
  });

  it("gives the final address after redirects", async () => {
    host.handle("plugin:http|fetch", () => ({
      status: 200,
      statusText: "",
      headers: {},
      url: "http://localhost:6060/v1/final",
      body: "",
    }));
    expect((await fetch("http://localhost:6060/v1/start")).url).toBe(
      "http://localhost:6060/v1/final",
    );
  });

  it("fails with the host's refusal text", async () => {
    host.handle("plugin:http|fetch", (args) => {
      throw `url not allowed on the configured scope: ${args.url as string}`;
    });
    const failure = fetch("https://elsewhere.example/steal");
    await expect(failure).rejects.toBeInstanceOf(TypeError);
    await expect(failure).rejects.toThrow(
      "url not allowed on the configured scope: https://elsewhere.example/steal",
    );
  });

  it("passes an abort on to the host, which ends that request, and settles with the reason", async () => {
    host.handle("plugin:http|fetch", () => new Promise(() => undefined));
    host.handle("plugin:http|abort", () => null);
    const controller = new AbortController();
    const pending = fetch("http://localhost:6060/v1/slow", { signal: controller.signal });
    await vi.waitFor(() => expect(host.callsOf("plugin:http|fetch")).toHaveLength(1));
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
    const { requestId } = host.callsOf("plugin:http|fetch")[0].args;
    expect(requestId).toEqual(expect.any(String));
    expect(host.callsOf("plugin:http|abort")).toEqual([
      { cmd: "plugin:http|abort", args: { requestId } },
    ]);
  });

  it("sends nothing for a request aborted before it starts, and no abort after an answer", async () => {
    answer(200, "ok");
    host.handle("plugin:http|abort", () => null);
    const early = new AbortController();
    early.abort(new Error("gone"));
    await expect(fetch("http://localhost:6060/v1/x", { signal: early.signal })).rejects.toThrow(
      "gone",
    );
    expect(host.calls).toEqual([]);

    const late = new AbortController();
    const response = await fetch("http://localhost:6060/v1/x", { signal: late.signal });
    late.abort();
    expect(await response.text()).toBe("ok");
    expect(host.callsOf("plugin:http|abort")).toEqual([]);
  });
});
