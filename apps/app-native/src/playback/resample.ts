// The downsampling of a recording's peaks to the number of bars a waveform can show, run in the
// background worker (ResampleWorker.ts) and kept here as a plain function so it can be tested.

/** A request from the page to the resampling worker. */
export interface ResampleRequest {
  jobId: string;
  input: ArrayLike<number>;
  length: number;
  normalise: boolean;
}

/** The worker's reply to the request with the same `jobId`. */
export interface ResampleReply {
  jobId: string;
  result: number[];
}

/** Scales the values to 0..1 (in 32-bit floats); a flat input is left as it is. */
function normalised(input: ArrayLike<number>): Float32Array {
  const values = Float32Array.from(input);
  let min = Infinity;
  let max = -Infinity;
  for (const value of values) {
    if (value < min) min = value;
    if (value > max) max = value;
  }
  const span = max - min;
  if (span > 0) {
    for (let i = 0; i < values.length; i++) values[i] = (values[i] - min) / span;
  }
  return values;
}

/**
 * `length` points of `input` (two when `length` is below 2): the first and last values, and from
 * each bucket between them the point that makes the largest triangle with the point kept last and
 * the bucket's mean, so that the bars keep the recording's loud and quiet moments.
 *
 * The scan position runs on across buckets and the means divide by one less than the number of
 * points summed; waveforms drawn before depend on exactly these points, so they stay. Where a
 * bucket is a single point the means are not finite and a comparison with NaN keeps the anchor.
 */
export function downsamplePeaks(
  input: ArrayLike<number>,
  length: number,
  normalise: boolean,
): number[] {
  const source = input.length === 0 ? [0] : input;
  const e: ArrayLike<number> = normalise ? normalised(source) : source;
  const last = e.length - 1;

  const out = [e[0]];
  const buckets = length - 2;
  const size = (last + 1 - 2) / buckets;
  let anchor = 0;
  let scan = 0;
  for (let h = 0; h < buckets; h++) {
    const from = Math.floor(size * (h + 1));
    const to = Math.min(Math.floor(size * (h + 2)), last);
    const n = to - from;
    let indexSum = 0;
    let valueSum = 0;
    for (let k = from; k <= to; k++) {
      indexSum += k;
      valueSum += e[k];
    }
    const meanIndex = indexSum / n;
    const meanValue = valueSum / n;

    let best = -1;
    while (scan <= to) {
      const area =
        0.5 *
        Math.abs(
          (anchor - meanIndex) * (e[scan] - meanValue) - (anchor - scan) * (e[anchor] - meanValue),
        );
      if (area > best) {
        best = area;
        anchor = scan;
      }
      scan += 1;
    }
    out.push(e[anchor]);
  }
  out.push(e[last]);
  return out;
}
