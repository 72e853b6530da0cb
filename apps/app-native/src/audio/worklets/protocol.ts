// What the page and the two audio worklet processors say to each other. Shared by both sides;
// the worklet bundles inline it.

export const RECORDER_PROCESSOR = "recorder";
export const VOLUME_METER_PROCESSOR = "volume-meter";

export type RecorderCommand = "start" | "stop" | "flush";

/** Page -> `recorder`. */
export interface RecorderRequest {
  /** 21 random characters; a "flush" reply carries the request's id back. */
  messageId: string;
  command: RecorderCommand;
}

/** `recorder` -> page, the reply to "flush": the mono samples since the last flush. */
export interface RecorderFlushReply extends RecorderRequest {
  command: "flush";
  /** Its buffer is transferred, not copied. */
  samples: Float32Array;
}

export const VolumeMeterMessageType = {
  VOLUMES: "volumes",
  THRESHOLD: "threshold",
} as const;
export type VolumeMeterMessageType =
  (typeof VolumeMeterMessageType)[keyof typeof VolumeMeterMessageType];

/** One entry per input channel: the channel's smoothed level. */
export interface ChannelVolume {
  value: number;
}

export type VolumeMeterMessage =
  | { type: typeof VolumeMeterMessageType.VOLUMES; volumes: ChannelVolume[] }
  | { type: typeof VolumeMeterMessageType.THRESHOLD; isQuiet: boolean };

export const VOLUME_METER_DEFAULTS = {
  /** Smoothing of the level per processing block. */
  averaging: 0.95,
  /** A "volumes" message every 25 ms of audio. */
  messageIntervalSeconds: 0.025,
  quietWindowMs: 11000,
  loudWindowMs: 2000,
  /** Quiet: the mean level over the quiet window below this; loud: over the loud window above. */
  threshold: 0.01,
} as const;

/** Test hook: the processors read the wall clock through this when it is given (never over a port). */
export interface ProcessorClockOptions {
  now?: () => number;
}
