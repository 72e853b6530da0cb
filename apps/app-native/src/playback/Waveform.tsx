import { useEffect, useId, useRef, useState } from "react";
import { cx, debounce } from "../kit";
import { platform } from "../platform";
import { resamplePeaks } from "./resamplePeaks";
import styles from "./Waveform.module.css";

export interface WaveformProps {
  peaks: ArrayLike<number>;
  /** The values drawn as no bar and as a full-height bar. */
  peakRange?: readonly [number, number];
  peakThickness?: number;
  peakSpacing?: number;
  /** The share, from the left, drawn at full strength (0 to 1). */
  progress?: number;
  className?: string;
}

/** Redraws wait for resizing to settle this long. */
export const WAVEFORM_RESIZE_DEBOUNCE_MS = 100;

/** How many bars of `peakThickness` with `peakSpacing` between them fit in `width` pixels. */
export function waveformBarCount(
  width: number,
  peakThickness: number,
  peakSpacing: number,
): number {
  return Math.max(0, Math.floor(width / (peakThickness + peakSpacing)));
}

/** One path of vertical strokes, one per bar, centred on the middle line. */
export function waveformPath(
  values: readonly number[],
  bars: number,
  height: number,
  {
    peakThickness,
    peakSpacing,
    peakRange,
  }: Required<Pick<WaveformProps, "peakThickness" | "peakSpacing" | "peakRange">>,
): string {
  const [lo, hi] = peakRange;
  const step = peakThickness + peakSpacing;
  const y0 = height / 2;
  const largest = y0 - peakThickness / 2;
  const strokes: string[] = [];
  for (let i = 0; i < Math.min(bars, values.length); i++) {
    const x = step / 2 + i * step;
    const half = ((values[i] - lo) * largest) / (hi - lo);
    strokes.push(`M${x} ${y0 - half}L${x} ${y0 + half}`);
  }
  return strokes.join("");
}

/** A recording's peaks as bars across the container, the played share drawn stronger. */
export function Waveform({
  peaks,
  peakRange = [0, 1],
  peakThickness = 3,
  peakSpacing = 5.5,
  progress = 1,
  className,
}: WaveformProps) {
  const container = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [path, setPath] = useState("");
  const clipId = `waveform-${useId().replace(/[^\w-]/g, "")}`;
  const [lo, hi] = peakRange;

  useEffect(() => {
    const element = container.current!;
    const measure = () => {
      const { width, height } = element.getBoundingClientRect();
      setSize((last) =>
        last.width === width && last.height === height ? last : { width, height },
      );
    };
    measure();
    const remeasure = debounce(measure, WAVEFORM_RESIZE_DEBOUNCE_MS);
    const observer = new ResizeObserver(() => remeasure());
    observer.observe(element);
    return () => {
      observer.disconnect();
      remeasure.cancel();
    };
  }, []);

  const { width, height } = size;
  const bars = waveformBarCount(width, peakThickness, peakSpacing);
  useEffect(() => {
    if (bars === 0) return;
    let current = true;
    resamplePeaks(peaks, bars)
      .then((values) => {
        if (!current) return;
        const options = { peakThickness, peakSpacing, peakRange: [lo, hi] as const };
        setPath(waveformPath(values, bars, height, options));
      })
      .catch((error: unknown) => platform.logger.error(error));
    return () => {
      current = false;
    };
  }, [peaks, bars, height, peakThickness, peakSpacing, lo, hi]);

  return (
    <div ref={container} className={cx(styles.waveform, className)}>
      {bars > 0 && height > 0 && (
        <svg
          className={styles.drawing}
          viewBox={`0 0 ${width} ${height}`}
          preserveAspectRatio="none"
          aria-hidden="true"
        >
          <defs>
            <clipPath id={clipId}>
              <rect x="0" y="0" width={`${progress * 100}%`} height="100%" />
            </clipPath>
          </defs>
          <g fill="none" strokeWidth={peakThickness} strokeLinecap="round">
            <path d={path} opacity={0.33} />
            <path d={path} clipPath={`url(#${clipId})`} />
          </g>
        </svg>
      )}
    </div>
  );
}
