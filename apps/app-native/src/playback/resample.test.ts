import { describe, expect, it } from "vitest";
import { downsamplePeaks } from "./resample";
import { createResampler } from "./resamplePeaks";
import { HeldResampleWorker } from "./testing/fakeWorkers";

describe("downsamplePeaks", () => {
  it.each([
    { name: "empty input as [0]", input: [], length: 2, normalise: true, expected: [0, 0] },
    {
      name: "a flat input stays as it is",
      input: [1, 1, 1],
      length: 5,
      normalise: true,
      expected: [1, 1, 1, 1, 1],
    },
    {
      name: "two points below length 2",
      input: [0.2, 0.9, 0.4],
      length: 1,
      normalise: false,
      expected: [0.2, 0.4],
    },
    // Worked by hand: size 2; bucket 0 covers 2..4 (means 4.5 and 2), its scan moves the anchor
    // to 1 and then to 4 (areas 4.5, 5.5, 2.75, 0.25, 6.5); bucket 1 covers 4..5 and keeps 5.
    {
      name: "largest triangles",
      input: [0, 4, 1, 3, 0, 2],
      length: 4,
      normalise: false,
      expected: [0, 0, 2, 2],
    },
    {
      name: "the same, normalised",
      input: [0, 4, 1, 3, 0, 2],
      length: 4,
      normalise: true,
      expected: [0, 0, 0.5, 0.5],
    },
  ])("$name", ({ input, length, normalise, expected }) => {
    expect(downsamplePeaks(input, length, normalise)).toEqual(expected);
  });

  it("keeps the first and last values and gives `length` points", () => {
    const input = [0.25, 0.5, 1, 0.75, 0, 0.5, 0.25, 0.75, 0.5, 0.125, 0.375];
    const result = downsamplePeaks(input, 5, false);
    expect(result).toHaveLength(5);
    expect(result[0]).toBe(0.25);
    expect(result[4]).toBe(0.375);
    for (const value of result) expect(input).toContain(value);
  });

  it("normalises to 0..1 over the input's own range", () => {
    const result = downsamplePeaks([2, 6, 4, 10], 4, true);
    expect(result[0]).toBe(0);
    expect(result.at(-1)).toBe(1);
  });
});

describe("resamplePeaks", () => {
  it("starts one worker and settles each request with the reply of its jobId", async () => {
    const workers: HeldResampleWorker[] = [];
    const resamplePeaks = createResampler(() => {
      const worker = new HeldResampleWorker();
      workers.push(worker);
      return worker;
    });

    const first = resamplePeaks(Float32Array.of(0.1, 0.5), 10);
    const second = resamplePeaks([0.3, 0.2, 0.1], 20);
    expect(workers).toHaveLength(1);
    const [a, b] = workers[0].requests;
    expect(a).toMatchObject({
      input: [Math.fround(0.1), Math.fround(0.5)],
      length: 10,
      normalise: true,
    });
    expect(b).toMatchObject({ input: [0.3, 0.2, 0.1], length: 20, normalise: true });
    expect(a.jobId).not.toBe(b.jobId);

    workers[0].reply({ jobId: "someone-else", result: [9] });
    workers[0].reply({ jobId: b.jobId, result: [2] });
    workers[0].reply({ jobId: a.jobId, result: [1] });
    await expect(first).resolves.toEqual([1]);
    await expect(second).resolves.toEqual([2]);
  });
});
