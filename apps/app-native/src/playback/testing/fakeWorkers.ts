// Stand-ins for the resampling worker: one that answers in the page (through the real
// downsampling), and one that keeps the requests until the test answers them.
import { downsamplePeaks, type ResampleReply, type ResampleRequest } from "../resample";

type ReplyListener = (event: MessageEvent<ResampleReply>) => void;

class FakeWorkerBase {
  private listeners: ReplyListener[] = [];
  addEventListener(type: "message", listener: ReplyListener): void;
  addEventListener(type: "error", listener: (event: ErrorEvent) => void): void;
  addEventListener(type: string, listener: ReplyListener | ((event: ErrorEvent) => void)): void {
    if (type === "message") this.listeners.push(listener as ReplyListener);
  }
  reply(data: ResampleReply): void {
    for (const listener of this.listeners) listener({ data } as MessageEvent<ResampleReply>);
  }
}

/** Answers every request a moment later, as the worker file would. */
export class InlineResampleWorker extends FakeWorkerBase {
  static readonly requests: ResampleRequest[] = [];
  postMessage(request: ResampleRequest): void {
    InlineResampleWorker.requests.push(request);
    const { jobId, input, length, normalise } = request;
    void Promise.resolve().then(() =>
      this.reply({ jobId, result: downsamplePeaks(input, length, normalise) }),
    );
  }
}

/** Keeps requests in `requests` until the test calls `reply`. */
export class HeldResampleWorker extends FakeWorkerBase {
  readonly requests: ResampleRequest[] = [];
  postMessage(request: ResampleRequest): void {
    this.requests.push(request);
  }
}
