import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { createAuth } from "./auth";

const link =
  "brelo://launch?access_token=at&refresh_token=rt&expires_in=3600&token_type=Bearer" +
  "&scope=openid&patientId=p1&dob=1970-01-31";

describe("auth service", () => {
  let host: FakeHost;
  const auth = createAuth();

  beforeEach(() => {
    host = installFakeHost();
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("logout clears the token first, without waiting, and settles with logout's result", async () => {
    host.handle("plugin:auth|clear_token", () => new Promise(() => undefined)); // never settles
    host.handle("plugin:auth|logout", () => "signed out");
    await expect(auth.logout()).resolves.toBe("signed out");
    expect(host.calls.map((call) => call.cmd)).toEqual([
      "plugin:auth|clear_token",
      "plugin:auth|logout",
    ]);
  });

  it("login calls the sign-in plugin", async () => {
    host.handle("plugin:auth|login", () => null);
    await auth.login();
    expect(host.calls).toEqual([{ cmd: "plugin:auth|login", args: {} }]);
  });

  it("hands a launch link over as an EHR launch token", () => {
    const received: unknown[] = [];
    auth.listen("success", (payload) => received.push(payload));
    host.emit("auth:success", link);
    expect(received).toEqual([
      expect.objectContaining({
        access_token: "at",
        expires_in: 3600,
        patient: { fhirId: "p1", firstName: null, lastName: null, dob: "1970-01-31" },
        encounter: "",
      }),
    ]);
  });

  it("hands any other payload over unchanged, by kind", () => {
    const successes: unknown[] = [];
    const errors: unknown[] = [];
    auth.listen("success", (payload) => successes.push(payload));
    auth.listen("error", (payload) => errors.push(payload));
    const tokenResponse = { access_token: "a", token_type: "Bearer", expires_in: 86400 };
    host.emit("auth:success", tokenResponse);
    host.emit("auth:error", "access_denied: User cancelled");
    expect(successes).toEqual([tokenResponse]);
    expect(errors).toEqual(["access_denied: User cancelled"]);
  });

  it("drops a launch link that does not parse", () => {
    const received: unknown[] = [];
    auth.listen("success", (payload) => received.push(payload));
    host.emit("auth:success", link.replace("expires_in=3600", "expires_in=0"));
    expect(received).toEqual([]);
    expect(console.error).toHaveBeenCalledWith("EHR auth: Invalid token received from deep link");
  });

  it("drops a link whose dob does not decode, with its own log line and nothing thrown", () => {
    const received: unknown[] = [];
    const uncaught: unknown[] = [];
    const onError = (event: ErrorEvent) => uncaught.push(event.error);
    window.addEventListener("error", onError);
    auth.listen("success", (payload) => received.push(payload));
    host.emit("auth:success", link.replace("dob=1970-01-31", "dob=%25E0%25A4%25A"));
    window.removeEventListener("error", onError);
    expect(received).toEqual([]);
    expect(uncaught).toEqual([]);
    expect(console.error).toHaveBeenCalledWith(
      "EHR auth: Invalid date of birth received from deep link",
    );
  });

  it("takes the launches the host kept as listeners get them, dropping those that do not parse", async () => {
    host.handle("open_link_inbox", () => [link, link.replace("expires_in=3600", "expires_in=0")]);
    host.handle("close_link_inbox", () => null);
    await expect(auth.openLaunchInbox()).resolves.toEqual([
      expect.objectContaining({
        access_token: "at",
        patient: expect.objectContaining({ fhirId: "p1" }) as unknown,
      }),
    ]);
    await auth.closeLaunchInbox();
    expect(host.calls.map((call) => call.cmd)).toEqual(["open_link_inbox", "close_link_inbox"]);
  });

  it("unsubscribes", () => {
    const unlisten = auth.listen("error", () => undefined);
    expect(host.listenerCount("auth:error")).toBe(1);
    unlisten();
    expect(host.listenerCount("auth:error")).toBe(0);
  });
});
