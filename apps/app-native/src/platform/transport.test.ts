import { describe, expect, it } from "vitest";
import { installFakeHost } from "./testing/fakeHost";
import { invoke, listen } from "./transport";

describe("transport", () => {
  it("resolves with the host's value and rejects with its error value unchanged", async () => {
    const host = installFakeHost();
    host.handle("plugin:app|version", () => "1.3.1");
    host.handle("check_for_update", () => {
      throw null;
    });
    await expect(invoke("plugin:app|version")).resolves.toBe("1.3.1");
    await expect(invoke("check_for_update", { accessToken: "t" })).rejects.toBeNull();
    await expect(invoke("nope")).rejects.toBe("command nope not found");
    expect(host.calls.map((call) => call.args)).toEqual([{}, { accessToken: "t" }, {}]);
  });

  it("without a host, commands fail and no event can arrive", async () => {
    await expect(invoke("plugin:app|name")).rejects.toThrow("not running in the host");
    expect(() => {
      listen("auth:success", () => undefined)();
    }).not.toThrow();
  });

  it("a failing listener does not stop the others; its error reaches the page's error handlers", () => {
    const host = installFakeHost();
    const seen: string[] = [];
    const uncaught: unknown[] = [];
    const onError = (event: ErrorEvent) => {
      uncaught.push(event.error);
    };
    window.addEventListener("error", onError);
    listen<string>("deeplink:received", () => {
      throw new Error("listener broke");
    });
    const unlisten = listen<string>("deeplink:received", (link) => seen.push(link));
    host.emit("deeplink:received", "brelo://x");
    unlisten();
    host.emit("deeplink:received", "brelo://y");
    window.removeEventListener("error", onError);

    expect(seen).toEqual(["brelo://x"]);
    expect(uncaught).toEqual([new Error("listener broke"), new Error("listener broke")]);
  });
});
