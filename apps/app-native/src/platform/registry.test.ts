import { describe, expect, it } from "vitest";
import { PlatformServices } from "./registry";
import type { ClipboardService } from "./services/clipboard";
import type { DialogService } from "./services/dialog";

const clipboard: ClipboardService = {
  readText: () => Promise.resolve("copied"),
  writeText: () => Promise.resolve(),
};
const dialog: DialogService = { confirm: () => Promise.resolve(true) };

describe("PlatformServices", () => {
  it.each(["config", "appWindow", "wakeLock"] as const)(
    "names the key when %s is not bound",
    (key) => {
      const registry = new PlatformServices();
      expect(() => registry.get(key)).toThrow(ReferenceError);
      expect(() => registry.get(key)).toThrow(`Service "${key}" not bound to platform`);
    },
  );

  it("the accessors go through get", () => {
    const registry = new PlatformServices();
    expect(() => registry.config).toThrow('Service "config" not bound to platform');
    expect(() => registry.clipboard).toThrow('Service "clipboard" not bound to platform');
  });

  it("bind chains and replaces an earlier binding", () => {
    const registry = new PlatformServices();
    const other: DialogService = { confirm: () => Promise.resolve(false) };
    expect(registry.bind("clipboard", clipboard).bind("dialog", dialog)).toBe(registry);
    registry.bind("dialog", other);
    expect(registry.clipboard).toBe(clipboard);
    expect(registry.dialog).toBe(other);
  });

  it("bindAll binds every own key", () => {
    const registry = new PlatformServices().bindAll({ clipboard, dialog });
    expect(registry.get("clipboard")).toBe(clipboard);
    expect(registry.dialog).toBe(dialog);
    expect(() => registry.fetch).toThrow(ReferenceError);
  });
});
