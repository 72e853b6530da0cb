import { useEffect, useRef } from "react";
import { RecorderStatus, type Recorder } from "../audio";
import { cx } from "../kit";
import styles from "./LiveWaveform.module.css";

export interface LiveWaveformProps {
  recorder: Recorder;
  /** Pixels per millisecond of frame time (0.085 scrolls 85 pixels a second). */
  scrollPixelsPerSecond?: number;
  peakAdjustmentPower?: number;
  peakThickness?: number;
  peakSpacing?: number;
  /** The share of the way to its target a bar grows each frame. */
  easingSpeed?: number;
  color?: string;
  className?: string;
}

type LiveWaveformOptions = Required<Omit<LiveWaveformProps, "recorder" | "className">>;

interface LivePeak {
  x: number;
  target: number;
  value: number;
}

/** The scrolling bars of a live recording: their positions, and the drawing of them. */
export class LiveWaveformModel {
  peaks: LivePeak[] = [];
  scrollOffset = 0;
  lastX = 0;

  constructor(public options: LiveWaveformOptions) {}

  /** Scrolls by `elapsedMs` of recording; a new bar at `volume` when a spacing has passed. */
  advance(elapsedMs: number, volume: number, width: number): void {
    const { scrollPixelsPerSecond, peakSpacing, peakAdjustmentPower, peakThickness } = this.options;
    this.scrollOffset += scrollPixelsPerSecond * elapsedMs;
    if (this.scrollOffset - this.lastX < peakSpacing) return;
    const x = this.lastX + peakSpacing;
    this.peaks.push({ x, target: Math.min(1, (2 * volume) ** peakAdjustmentPower), value: 0 });
    this.lastX = x;
    // Only the bars still on the canvas are kept.
    const leftEdge = this.scrollOffset - width - peakThickness;
    const firstKept = this.peaks.findIndex((peak) => peak.x >= leftEdge);
    this.peaks.splice(0, firstKept === -1 ? this.peaks.length : firstKept);
  }

  /** Eases every bar towards its target and strokes them, newest on the right. */
  draw(context: CanvasRenderingContext2D, width: number, height: number): void {
    const { peakThickness, easingSpeed, color } = this.options;
    context.clearRect(0, 0, width, height);
    context.beginPath();
    for (const peak of this.peaks) {
      peak.value += (peak.target - peak.value) * easingSpeed;
      const x = peak.x + width - this.scrollOffset;
      const half = peak.value * (height - peakThickness) * 0.475;
      context.moveTo(x, height / 2 - half);
      context.lineTo(x, height / 2 + half);
    }
    context.strokeStyle = color;
    context.lineWidth = peakThickness;
    context.lineCap = "round";
    context.stroke();
  }
}

/**
 * The recorder's level as bars scrolling in from the right while it records. It reads the
 * recorder on every animation frame without rendering again, and rests while the page is hidden.
 */
export function LiveWaveform({
  recorder,
  scrollPixelsPerSecond = 0.085,
  peakAdjustmentPower = 0.9,
  peakThickness = 3,
  peakSpacing = 5.5,
  easingSpeed = 0.15,
  color = "color(display-p3 0.798 0.294 0.285)",
  className,
}: LiveWaveformProps) {
  const container = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const options: LiveWaveformOptions = {
    scrollPixelsPerSecond,
    peakAdjustmentPower,
    peakThickness,
    peakSpacing,
    easingSpeed,
    color,
  };
  const latestOptions = useRef(options);
  useEffect(() => {
    latestOptions.current = options;
  });

  useEffect(() => {
    const box = container.current!;
    const surface = canvas.current!;
    const model = new LiveWaveformModel(latestOptions.current);
    let size = { width: 0, height: 0 };
    let lastFrame = performance.now();
    let frame = 0;

    const draw = () => {
      const context = surface.getContext("2d");
      if (context) model.draw(context, size.width, size.height);
    };
    const onFrame = (now: number) => {
      model.options = latestOptions.current;
      if (recorder.status === RecorderStatus.STARTED) {
        model.advance(now - lastFrame, recorder.volume, size.width);
        draw();
      }
      lastFrame = now;
      frame = requestAnimationFrame(onFrame);
    };
    const run = () => {
      cancelAnimationFrame(frame);
      lastFrame = performance.now();
      frame = requestAnimationFrame(onFrame);
    };
    const onVisibility = () => {
      if (document.hidden) cancelAnimationFrame(frame);
      else run();
    };
    const resize = () => {
      const { width, height } = box.getBoundingClientRect();
      const ratio = window.devicePixelRatio || 1;
      size = { width, height };
      surface.width = Math.round(width * ratio);
      surface.height = Math.round(height * ratio);
      surface.getContext("2d")?.setTransform(ratio, 0, 0, ratio, 0, 0);
      draw();
    };

    resize();
    const observer = new ResizeObserver(resize);
    observer.observe(box);
    document.addEventListener("visibilitychange", onVisibility);
    if (!document.hidden) run();
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [recorder]);

  return (
    <div ref={container} className={cx(styles.liveWaveform, className)}>
      <canvas ref={canvas} className={styles.canvas} aria-hidden="true" />
    </div>
  );
}
