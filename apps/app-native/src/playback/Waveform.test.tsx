import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { cleanup, render, step } from "../kit/testing/render";
import { InlineResampleWorker } from "./testing/fakeWorkers";
import { Waveform } from "./Waveform";

beforeAll(() => {
  vi.stubGlobal("Worker", InlineResampleWorker);
});

afterEach(async () => {
  await cleanup();
  vi.restoreAllMocks();
});

async function drawWaveform(width: number, props: { peakSpacing?: number; progress?: number }) {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue(
    DOMRect.fromRect({ width, height: 40 }),
  );
  const { container } = await render(<Waveform peaks={[0, 0.5, 1, 0.25, 0.75]} {...props} />);
  await step(() => undefined);
  const paths = [...container.querySelectorAll("path")];
  return { container, paths, bars: paths[0]?.getAttribute("d")?.match(/M/g)?.length ?? 0 };
}

describe("Waveform", () => {
  it.each([
    { width: 85, peakSpacing: undefined, bars: 10 },
    { width: 85, peakSpacing: 2, bars: 17 },
    { width: 8, peakSpacing: undefined, bars: 0 },
  ])(
    "draws $bars bars across $width px with spacing $peakSpacing",
    async ({ width, peakSpacing, bars }) => {
      const drawn = await drawWaveform(width, { peakSpacing });
      expect(drawn.bars).toBe(bars);
      if (bars > 0) {
        expect(InlineResampleWorker.requests.at(-1)).toMatchObject({
          length: bars,
          normalise: true,
        });
      }
    },
  );

  it("draws the bars at full height on the middle line, twice, the second clipped to the progress", async () => {
    const { container, paths } = await drawWaveform(85, { progress: 0.4 });
    // The first bar is the smallest peak (0) and the last the final one (0.75): step 8.5, centre 20, largest half 18.5.
    const d = paths[0].getAttribute("d")!;
    expect(d.startsWith("M4.25 20L4.25 20")).toBe(true);
    expect(d.endsWith("M80.75 6.125L80.75 33.875")).toBe(true);
    expect(paths[0].getAttribute("opacity")).toBe("0.33");
    expect(paths[1].getAttribute("d")).toBe(d);
    const clip = container.querySelector("clipPath")!;
    expect(paths[1].getAttribute("clip-path")).toBe(`url(#${clip.id})`);
    expect(clip.querySelector("rect")!.getAttribute("width")).toBe("40%");
  });
});
