import { describe, expect, it, vi } from "vitest";
import { platform } from "./registry";
import { startPlatform } from "./startup";
import { installFakeHost } from "./testing/fakeHost";

describe("page start-up", () => {
  it("binds every service but config, bridges drops and suppresses the context menu", async () => {
    const host = installFakeHost();
    host.handle("plugin:app|name", () => "MARVEK");
    startPlatform();

    for (const key of [
      "appInfo",
      "appWindow",
      "audio",
      "auth",
      "clipboard",
      "dialog",
      "fetch",
      "logger",
      "updater",
      "wakeLock",
    ] as const) {
      expect(() => platform.get(key), key).not.toThrow();
    }
    expect(() => platform.config).toThrow('Service "config" not bound to platform');
    await expect(platform.appInfo.getName()).resolves.toBe("MARVEK");
    expect(platform.appWindow.sidePanelWidth).toBe(390);

    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);

    expect(host.listenerCount("nimbo://drag-drop")).toBe(1);
    expect(host.listenerCount("log://log")).toBe(1);

    // The logger's page-wide handler is in place.
    const log = vi.spyOn(console, "error").mockImplementation(() => undefined);
    window.dispatchEvent(new ErrorEvent("error", { error: new Error("late"), cancelable: true }));
    expect(log).toHaveBeenCalledWith(new Error("late"));
    log.mockRestore();
  });
});
