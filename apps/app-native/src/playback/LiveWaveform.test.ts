import { describe, expect, it } from "vitest";
import { LiveWaveformModel } from "./LiveWaveform";

const options = {
  scrollPixelsPerSecond: 0.085,
  peakAdjustmentPower: 1,
  peakThickness: 3,
  peakSpacing: 5.5,
  easingSpeed: 0.15,
  color: "red",
};

describe("LiveWaveformModel", () => {
  it("adds one bar per spacing scrolled, at the adjusted level, and keeps only the bars on the canvas", () => {
    const model = new LiveWaveformModel(options);
    model.advance(50, 0.2, 20); // 4.25 px: not yet a spacing
    expect(model.peaks).toEqual([]);
    model.advance(50, 0.2, 20); // 8.5 px
    expect(model.peaks).toEqual([{ x: 5.5, target: 0.4, value: 0 }]);
    model.advance(100, 0.9, 20); // 17 px; the level is capped at 1
    expect(model.peaks.map((peak) => peak.target)).toEqual([0.4, 1]);
    for (let i = 0; i < 200; i++) model.advance(16, 0.1, 20); // 60 frames a second
    // Scrolled to 289 px on a 20 px canvas: bars are dropped as new ones come, so only those
    // within a spacing of the canvas's left edge (289 - 20 - 3) remain.
    expect(model.scrollOffset).toBeCloseTo(289);
    expect(model.peaks.length).toBeGreaterThan(1);
    expect(model.peaks.every((peak) => peak.x >= 266 - 5.5)).toBe(true);
    expect(model.lastX).toBeGreaterThan(289 - 5.5 - 1.36);
  });
});
