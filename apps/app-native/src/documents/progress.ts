// The eased progress of a pending request that reports none of its own.

/** 2t² below one half, else 1 − (2 − 2t)² / 2: half way at half time, slowing towards the end. */
export function easeInOutQuad(t: number): number {
  return t < 0.5 ? 2 * t * t : 1 - (2 - 2 * t) ** 2 / 2;
}

/** The share of the estimate reached before the answer arrives; only an answer makes it 1. */
const pendingCap = 0.99;

/**
 * Reports, every `tickMs`, the eased elapsed share of `estimateMs` (capped at 0.99), then 1 when
 * `work` succeeds; a failure stops the reports and is handed on.
 */
export function trackProgress<T>(
  work: Promise<T>,
  estimateMs: number,
  onProgress: (progress: number) => void,
  tickMs = 50,
): Promise<T> {
  const startedAt = Date.now();
  const timer = setInterval(() => {
    const share = estimateMs > 0 ? (Date.now() - startedAt) / estimateMs : pendingCap;
    onProgress(easeInOutQuad(Math.min(Math.max(share, 0), pendingCap)));
  }, tickMs);
  return work.then(
    (result) => {
      clearInterval(timer);
      onProgress(1);
      return result;
    },
    (failure: unknown) => {
      clearInterval(timer);
      throw failure;
    },
  );
}
