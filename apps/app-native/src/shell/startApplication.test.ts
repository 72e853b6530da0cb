import { afterEach, describe, expect, it, vi } from "vitest";

const getAudioContextPool = vi.fn();
vi.mock("../audio", () => ({ getAudioContextPool }));
vi.mock("../monitoring", async (original) => ({
  ...(await original<typeof import("../monitoring")>()),
  loadTelemetryClient: vi.fn(() => Promise.resolve()),
}));

const { startAfterFirstPaint } = await import("./startApplication");
const { splashDrawingMs } = await import("../kit/splash/timeline");

afterEach(() => {
  vi.useRealTimers();
  getAudioContextPool.mockClear();
});

describe("what waits for the first paint", () => {
  it.each([
    { window: "main", after: 0 },
    { window: "splash", after: splashDrawingMs },
  ])("makes the audio contexts $after ms after it in the $window window", async ({ after }) => {
    vi.stubGlobal("AudioContext", vi.fn());
    vi.useFakeTimers();
    startAfterFirstPaint(after);
    await vi.advanceTimersByTimeAsync(Math.max(after - 1, 0));
    if (after) expect(getAudioContextPool).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await vi.dynamicImportSettled();
    expect(getAudioContextPool).toHaveBeenCalledOnce();
    vi.unstubAllGlobals();
  });
});
