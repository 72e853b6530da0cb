import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import {
  block,
  givePortToNextProcessor,
  loadWorklet,
  recordingPort,
  type ProcessorClass,
} from "../testing/workletScope";
import type { VolumeMeterMessage } from "./protocol";

const SAMPLE_RATE = 16000;
const BLOCK_MS = (128 / SAMPLE_RATE) * 1000; // 8 ms

let Meter: ProcessorClass;

beforeAll(async () => {
  const registered = await loadWorklet(() => import("./VolumeMeterWorklet"), SAMPLE_RATE);
  expect([...registered.keys()]).toEqual(["volume-meter"]);
  Meter = registered.get("volume-meter")!;
});
afterAll(() => vi.unstubAllGlobals());

/** A meter on a synchronous port, driven by an injected wall clock that starts at `start`. */
function makeMeter(start = 1_700_000_000_000) {
  const { port, sent } = recordingPort();
  givePortToNextProcessor(() => port);
  let now = start;
  const meter = new Meter({ processorOptions: { now: () => now } });
  const parameters = { averaging: new Float32Array([0.95]) };
  const messages = sent as VolumeMeterMessage[];
  return {
    messages,
    thresholds: () => messages.filter((message) => message.type === "threshold"),
    elapsed: () => now - start,
    /** Feeds `ms` of audio, one 8 ms block at a time, each block at `level` (a square wave). */
    feed(ms: number, level: number, channels = 1) {
      const blocks = Math.round(ms / BLOCK_MS);
      for (let i = 0; i < blocks; i++) {
        meter.process(
          block(channels, (frame) => (frame % 2 ? level : -level)),
          [],
          parameters,
        );
        now += BLOCK_MS;
      }
    },
    process: (inputs: Float32Array[][]) => meter.process(inputs, [], parameters),
  };
}

describe("volume-meter processor", { timeout: 20_000 }, () => {
  it("posts the channels' levels after the first block and then every 25 ms on average", () => {
    const meter = makeMeter();
    meter.feed(BLOCK_MS, 0.5, 2);
    expect(meter.messages).toEqual([
      // One volume for the processor, updated by each channel in turn.
      { type: "volumes", volumes: [{ value: 0.5 }, { value: 0.5 }] },
    ]);
    meter.feed(1000 - BLOCK_MS, 0.5, 2);
    const volumes = meter.messages.filter((message) => message.type === "volumes");
    expect(volumes.length).toBeGreaterThanOrEqual(40);
    expect(volumes.length).toBeLessThanOrEqual(41);
  });

  it("smooths a falling level by 0.95 per block", () => {
    const meter = makeMeter();
    meter.feed(BLOCK_MS, 0.8);
    // The countdown (25 - 128 + 400 = 297) brings the next message three blocks later.
    meter.feed(3 * BLOCK_MS, 0);
    expect(meter.messages).toHaveLength(2);
    const message = meter.messages[1];
    expect(message.type === "volumes" && message.volumes.length).toBe(1);
    expect(message.type === "volumes" && message.volumes[0].value).toBeCloseTo(0.8 * 0.95 ** 3, 6);
  });

  it("turns quiet a little after 11 s below 0.01, then loud a little after 2 s above it", () => {
    const meter = makeMeter();
    meter.feed(10_992, 0.001);
    expect(meter.thresholds()).toEqual([]);
    meter.feed(2 * BLOCK_MS, 0.001); // the quiet window now spans 11 000 ms
    expect(meter.thresholds()).toEqual([{ type: "threshold", isQuiet: true }]);

    // The loud window was emptied when the meter turned quiet: two seconds must pass again.
    meter.feed(1_992, 0.3);
    expect(meter.thresholds()).toHaveLength(1);
    meter.feed(2 * BLOCK_MS, 0.3);
    expect(meter.thresholds()).toEqual([
      { type: "threshold", isQuiet: true },
      { type: "threshold", isQuiet: false },
    ]);
  });

  it("after a long quiet, turns loud once the last two seconds' mean exceeds 0.01", () => {
    const meter = makeMeter();
    meter.feed(20_000, 0);
    expect(meter.thresholds()).toEqual([{ type: "threshold", isQuiet: true }]);
    // 0.3 for 72 ms of a full two-second window is a mean of 0.0108; 56 ms is not enough.
    meter.feed(56, 0.3);
    expect(meter.thresholds()).toHaveLength(1);
    meter.feed(2 * BLOCK_MS, 0.3);
    expect(meter.thresholds().at(-1)).toEqual({ type: "threshold", isQuiet: false });
    // Quiet again only after another full 11 s window.
    meter.feed(10_900, 0);
    expect(meter.thresholds()).toHaveLength(2);
  });

  it("does not turn quiet while the level's mean over 11 s stays above 0.01", () => {
    const meter = makeMeter();
    // Mostly silence with a short loud burst every 5 s: the 11 s mean stays above the threshold.
    for (let i = 0; i < 6; i++) {
      meter.feed(4_800, 0);
      meter.feed(200, 0.5);
    }
    expect(meter.thresholds()).toEqual([]);
  });

  it("handles blocks whose first input has no channels", () => {
    const meter = makeMeter();
    expect(meter.process([[]])).toBe(true);
    expect(meter.process([])).toBe(true);
    expect(meter.messages).toEqual([{ type: "volumes", volumes: [] }]);
  });
});
