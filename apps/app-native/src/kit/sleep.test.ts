import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { sleep } from "./sleep";

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

it.each([
  { call: () => sleep(250), ms: 250 },
  { call: () => sleep(0), ms: 0 },
  { call: () => sleep.seconds(0.15), ms: 150 },
  { call: () => sleep.seconds(2), ms: 2000 },
  { call: () => sleep.seconds(0), ms: 0 },
])("resolves after $ms ms", async ({ call, ms }) => {
  let done = false;
  void call().then(() => (done = true));
  if (ms > 0) {
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(done).toBe(false);
  }
  await vi.advanceTimersByTimeAsync(1);
  expect(done).toBe(true);
});
