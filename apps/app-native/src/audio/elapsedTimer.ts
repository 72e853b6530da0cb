export interface ElapsedTimerOptions {
  tickInterval?: number;
  onTick?: (elapsedMs: number) => void;
}

export interface ElapsedTimer {
  readonly elapsedMs: number;
  start(): void;
  /** Stops ticking; the part since the last tick is not counted. */
  stop(): void;
}

/** Counts running time on the monotonic clock, in ticks of `tickInterval` ms. */
export function createElapsedTimer({
  tickInterval = 100,
  onTick,
}: ElapsedTimerOptions = {}): ElapsedTimer {
  let elapsedMs = 0;
  let last = 0;
  let timer: ReturnType<typeof setInterval> | undefined;
  return {
    get elapsedMs() {
      return elapsedMs;
    },
    start() {
      if (timer !== undefined) return;
      last = performance.now();
      timer = setInterval(() => {
        const now = performance.now();
        elapsedMs += now - last;
        last = now;
        onTick?.(elapsedMs);
      }, tickInterval);
    },
    stop() {
      clearInterval(timer);
      timer = undefined;
    },
  };
}
