import { platform } from "../platform";

export interface AudioContextPoolOptions {
  initialPoolSize: number;
  audioContextOptions: AudioContextOptions;
}

export const AUDIO_SAMPLE_RATE = 16000;

const USER_GESTURES = ["mousedown", "keydown", "touchstart"] as const;

/** A resume still pending after this long is waiting for a gesture, as far as the user is told. */
export const GESTURE_NOTICE_MS = 250;

/** Told true while a context waits for the user's first gesture, and false once that is over. */
export type WaitingForGesture = (waiting: boolean) => void;

/**
 * A few audio contexts made at page start and reused: a context needs a user gesture before it
 * may run, so having them early lets a recording start at once.
 */
export class AudioContextPool {
  readonly contexts: AudioContext[] = [];

  constructor(
    readonly options: AudioContextPoolOptions,
    private readonly makeAudioContext: (options: AudioContextOptions) => AudioContext = (o) =>
      new AudioContext(o),
  ) {}

  /** Makes `count` contexts, asks each to run (without waiting) and stacks them. */
  initialisePool(count: number): void {
    for (let i = 0; i < count; i++) {
      const context = this.createContext();
      context.resume().catch(() => undefined);
      this.contexts.push(context);
    }
  }

  createContext(): AudioContext {
    return this.makeAudioContext(this.options.audioContextOptions);
  }

  /**
   * Resumes a suspended context; if it stays suspended (no user gesture yet), resumes it again at
   * the first mouse, key or touch gesture on the document.
   */
  async ensureContextIsRunning(
    context: AudioContext,
    onWaiting?: WaitingForGesture,
  ): Promise<void> {
    if (context.state !== "suspended") return;
    // The listeners go on before the first resume: a web view may keep that resume pending until
    // the page has had a gesture (WebKit does), and the gesture must not be missed meanwhile.
    let stopListening = () => undefined as void;
    const gesture = new Promise<"gesture">((resolve) => {
      const onGesture = () => {
        stopListening();
        resolve("gesture");
      };
      stopListening = () => {
        for (const type of USER_GESTURES) document.removeEventListener(type, onGesture, true);
      };
      for (const type of USER_GESTURES) document.addEventListener(type, onGesture, true);
    });
    const resumed = context.resume().then(
      () => "resumed" as const,
      // Still suspended: the gesture is what it needs.
      () => "refused" as const,
    );
    // Nothing can be recorded meanwhile: whoever waits is told, unless the resume is only slow.
    let waiting = false;
    const wait = () => {
      if (waiting || context.state !== "suspended") return;
      waiting = true;
      onWaiting?.(true);
    };
    const notice = setTimeout(wait, GESTURE_NOTICE_MS);
    try {
      const first = await Promise.race([resumed, gesture]);
      if (context.state !== "suspended") {
        stopListening();
        return;
      }
      wait();
      if (first !== "gesture") await gesture;
      try {
        await context.resume();
      } catch {
        platform.logger.warn("Failed to resume AudioContext after user interaction");
      }
    } finally {
      clearTimeout(notice);
      if (waiting) onWaiting?.(false);
    }
  }

  /** The top context (or a new one when none is left), running. */
  async checkout(onWaiting?: WaitingForGesture): Promise<AudioContext> {
    const context = this.contexts.pop() ?? this.createContext();
    await this.ensureContextIsRunning(context, onWaiting);
    return context;
  }

  /** Stacks the context again, unless it is closed. */
  checkin(context: AudioContext): void {
    if (context.state !== "closed") this.contexts.push(context);
  }

  /**
   * Closes a context whose recording is over and stacks a fresh one in its place, so the pool
   * keeps as many ready. The web view keeps every node ever made in a context, with each
   * microphone source's capture pipeline, for as long as the context lives: a context reused
   * for every recording would keep them all. The fresh one is made to run at checkout.
   */
  retire(context: AudioContext): void {
    if (context.state !== "closed") context.close().catch(() => undefined);
    this.checkin(this.createContext());
  }
}

let pagePool: AudioContextPool | undefined;

/** The page's one pool: three 16 kHz contexts, made the first time it is asked for. */
export function getAudioContextPool(): AudioContextPool {
  if (!pagePool) {
    pagePool = new AudioContextPool({
      initialPoolSize: 3,
      audioContextOptions: { sampleRate: AUDIO_SAMPLE_RATE },
    });
    pagePool.initialisePool(pagePool.options.initialPoolSize);
  }
  return pagePool;
}
