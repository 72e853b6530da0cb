import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { createLogger, type LoggerService } from "./logger";

describe("logger", () => {
  let host: FakeHost;
  let logger: LoggerService;
  let stop: AbortController;
  const console_ = {
    log: vi.spyOn(console, "log"),
    debug: vi.spyOn(console, "debug"),
    info: vi.spyOn(console, "info"),
    warn: vi.spyOn(console, "warn"),
    error: vi.spyOn(console, "error"),
  };

  beforeEach(() => {
    for (const spy of Object.values(console_)) spy.mockReset().mockImplementation(() => undefined);
    host = installFakeHost();
    stop = new AbortController();
    logger = createLogger(stop.signal);
  });

  afterEach(() => {
    stop.abort();
  });

  it("writes each level to the console, errors through toError", () => {
    logger.debug("d");
    logger.info("i");
    logger.warn("w");
    logger.error({ code: 3 });
    expect(console_.debug).toHaveBeenCalledWith("d");
    expect(console_.info).toHaveBeenCalledWith("i");
    expect(console_.warn).toHaveBeenCalledWith("w");
    expect(console_.error).toHaveBeenCalledWith(new Error('{"code":3}'));
  });

  it.each([
    [1, "log"],
    [2, "debug"],
    [3, "info"],
    [4, "warn"],
    [5, "error"],
  ] as const)(
    "writes a host record of level %i with console.%s, without colours",
    (level, method) => {
      host.emit("log://log", { level, message: "\u001b[31mERROR\u001b[0m upload failed" });
      expect(console_[method]).toHaveBeenCalledWith("ERROR upload failed");
    },
  );

  it("logs an uncaught error and keeps the page going", () => {
    const event = new ErrorEvent("error", { error: new RangeError("bad"), cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(console_.error).toHaveBeenCalledWith(new RangeError("bad"));
  });

  it("logs an unhandled rejection's reason through toError", () => {
    const event = new Event("unhandledrejection", { cancelable: true });
    Object.assign(event, { reason: "lost" });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(console_.error).toHaveBeenCalledWith(new Error('"lost"'));
  });
});
