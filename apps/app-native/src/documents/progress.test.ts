import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { easeInOutQuad, trackProgress } from "./progress";

beforeEach(() => void vi.useFakeTimers());
afterEach(() => void vi.useRealTimers());

function pending<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe("trackProgress", () => {
  it("eases the elapsed share, stays below 1 while pending, and reports 1 on success", async () => {
    const work = pending<string>();
    const reports: number[] = [];
    const tracked = trackProgress(work.promise, 1000, (p) => reports.push(p));

    await vi.advanceTimersByTimeAsync(49);
    expect(reports).toEqual([]);
    await vi.advanceTimersByTimeAsync(451);
    expect(reports).toHaveLength(10);
    expect(reports[0]).toBeCloseTo(easeInOutQuad(0.05));
    expect(reports.at(-1)).toBeCloseTo(0.5);
    await vi.advanceTimersByTimeAsync(5000);
    expect(reports.at(-1)).toBeCloseTo(easeInOutQuad(0.99));
    expect(Math.max(...reports)).toBeLessThan(1);

    work.resolve("done");
    await expect(tracked).resolves.toBe("done");
    expect(reports.at(-1)).toBe(1);
    const count = reports.length;
    await vi.advanceTimersByTimeAsync(500);
    expect(reports).toHaveLength(count);
  });

  it("hands on a failure and reports nothing more", async () => {
    const work = pending<string>();
    const reports: number[] = [];
    const tracked = trackProgress(work.promise, 1000, (p) => reports.push(p), 100);
    const outcome = expect(tracked).rejects.toThrow("nope");
    await vi.advanceTimersByTimeAsync(250);
    work.reject(new Error("nope"));
    await outcome;
    expect(reports).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(reports).toHaveLength(2);
  });

  it.each([
    [0, 0],
    [0.25, 0.125],
    [0.5, 0.5],
    [0.75, 0.875],
    [0.99, 0.9998],
  ])("easeInOutQuad(%s) = %s", (t, eased) => {
    expect(easeInOutQuad(t)).toBeCloseTo(eased, 6);
  });
});
