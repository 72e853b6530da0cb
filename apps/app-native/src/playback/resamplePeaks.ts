import { nanoid } from "nanoid";
import type { ResampleReply, ResampleRequest } from "./resample";

/** What the page needs of the worker; tests give their own. */
export interface ResampleWorkerLike {
  postMessage(request: ResampleRequest): void;
  addEventListener(type: "message", listener: (event: MessageEvent<ResampleReply>) => void): void;
  addEventListener(type: "error", listener: (event: ErrorEvent) => void): void;
}

/**
 * A `resamplePeaks` over one worker, made by `createWorker` at the first request and kept for the
 * page's life. Several waveforms may wait at once: each reply settles the request with its jobId.
 */
export function createResampler(createWorker: () => ResampleWorkerLike) {
  let worker: ResampleWorkerLike | null = null;
  const pending = new Map<
    string,
    { resolve(result: number[]): void; reject(error: Error): void }
  >();

  function start(): ResampleWorkerLike {
    const started = createWorker();
    started.addEventListener("message", (event: MessageEvent<ResampleReply>) => {
      const { jobId, result } = event.data;
      const job = pending.get(jobId);
      if (!job) return;
      pending.delete(jobId);
      job.resolve(result);
    });
    started.addEventListener("error", (event: ErrorEvent) => {
      // A worker that failed to load answers nothing: let every waiting waveform know.
      const error = new Error(`The resampling worker failed: ${event.message}`);
      for (const job of pending.values()) job.reject(error);
      pending.clear();
    });
    return started;
  }

  return function resamplePeaks(input: ArrayLike<number>, length: number): Promise<number[]> {
    worker ??= start();
    const jobId = nanoid();
    // A plain copy: snapshots and typed-array views of a store may not be cloneable as they are.
    const request: ResampleRequest = { jobId, input: Array.from(input), length, normalise: true };
    const reply = new Promise<number[]>((resolve, reject) =>
      pending.set(jobId, { resolve, reject }),
    );
    worker.postMessage(request);
    return reply;
  };
}

/** `length` normalised points for `input`, worked out in the page's background worker. */
export const resamplePeaks = createResampler(
  () => new Worker(new URL("./ResampleWorker.ts", import.meta.url), { type: "module" }),
);
