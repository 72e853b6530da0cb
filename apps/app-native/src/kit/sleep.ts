interface Sleep {
  /** Resolves after `ms` milliseconds. */
  (ms: number): Promise<void>;
  /** Resolves after `seconds` seconds. */
  seconds(seconds: number): Promise<void>;
}

export const sleep: Sleep = Object.assign(
  (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)),
  { seconds: (seconds: number) => sleep(seconds * 1000) },
);
