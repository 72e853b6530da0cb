import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { platform } from "../platform";
import { AudioContextPool } from "./AudioContextPool";
import { createElapsedTimer } from "./elapsedTimer";
import { FakeAudioContext } from "./testing/fakeMedia";

/** A context that only runs once the page has seen a user gesture, like a web view's. */
class GestureContext extends FakeAudioContext {
  static gestured = false;
  static failAfterGesture = false;
  /** Like WebKit: a resume before any gesture neither resolves nor rejects. */
  static pendsUntilGesture = false;
  resumes = 0;
  constructor(options?: AudioContextOptions) {
    super(options);
    this.state = "suspended";
  }
  override async resume(): Promise<void> {
    this.resumes += 1;
    if (!GestureContext.gestured && GestureContext.pendsUntilGesture)
      return new Promise<void>(() => undefined);
    if (!GestureContext.gestured) return;
    if (GestureContext.failAfterGesture) throw new DOMException("no", "InvalidStateError");
    await super.resume();
  }
}

let warn: ReturnType<typeof vi.fn<(message: string) => void>>;
beforeEach(() => {
  GestureContext.gestured = false;
  GestureContext.failAfterGesture = false;
  GestureContext.pendsUntilGesture = false;
  warn = vi.fn<(message: string) => void>();
  platform.bind("logger", { debug: vi.fn(), info: vi.fn(), warn, error: vi.fn() });
});
afterEach(() => vi.useRealTimers());

function makePool() {
  const made: GestureContext[] = [];
  const pool = new AudioContextPool(
    { initialPoolSize: 3, audioContextOptions: { sampleRate: 16000 } },
    (options) => {
      const context = new GestureContext(options);
      made.push(context);
      return context as unknown as AudioContext;
    },
  );
  return { pool, made };
}

const gesture = (type: string) => {
  GestureContext.gestured = true;
  document.dispatchEvent(new Event(type, { bubbles: true }));
};

describe("AudioContextPool", () => {
  it("makes its contexts at 16 kHz and asks each to run", () => {
    const { pool, made } = makePool();
    pool.initialisePool(3);
    expect(pool.contexts).toHaveLength(3);
    expect(made.map((context) => [context.sampleRate, context.resumes])).toEqual([
      [16000, 1],
      [16000, 1],
      [16000, 1],
    ]);
  });

  it.each([
    { type: "mousedown", pends: false },
    { type: "keydown", pends: false },
    { type: "touchstart", pends: false },
    // A web view that keeps the first resume pending until the page has had a gesture.
    { type: "mousedown", pends: true },
  ])(
    "checks out a context that runs after the first $type (resume pending: $pends)",
    async ({ type, pends }) => {
      GestureContext.pendsUntilGesture = pends;
      const { pool, made } = makePool();
      pool.initialisePool(1);
      let context: AudioContext | undefined;
      const checkout = pool.checkout().then((value) => (context = value));
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(context).toBeUndefined();
      gesture(type);
      await checkout;
      expect(context).toBe(made[0]);
      expect(context!.state).toBe("running");
      // One gesture was enough: the listeners are gone.
      const resumes = made[0].resumes;
      document.dispatchEvent(new Event("keydown"));
      expect(made[0].resumes).toBe(resumes);
    },
  );

  it("makes a new context when the pool is empty and drops a closed one on checkin", async () => {
    const { pool, made } = makePool();
    GestureContext.gestured = true;
    const first = await pool.checkout();
    expect(made).toHaveLength(1);
    pool.checkin(first);
    expect(pool.contexts).toEqual([first]);
    const again = await pool.checkout();
    expect(again).toBe(first);
    await again.close();
    pool.checkin(again);
    expect(pool.contexts).toEqual([]);
  });

  it.each([{ closedBefore: false }, { closedBefore: true }])(
    "retires a context by closing it and stacking a fresh one, run at checkout (closed before: $closedBefore)",
    async ({ closedBefore }) => {
      const { pool, made } = makePool();
      pool.initialisePool(1);
      GestureContext.gestured = true;
      const used = await pool.checkout();
      if (closedBefore) await used.close();
      pool.retire(used);
      expect(made).toHaveLength(2);
      expect(used.state).toBe("closed");
      const fresh = made[1];
      expect(pool.contexts).toEqual([fresh]);
      expect([fresh.sampleRate, fresh.state, fresh.resumes]).toEqual([16000, "suspended", 0]);
      expect(await pool.checkout()).toBe(fresh);
      expect(fresh.state).toBe("running");
    },
  );

  it("warns and goes on with the context when the resume after the gesture fails", async () => {
    const { pool } = makePool();
    GestureContext.failAfterGesture = true;
    const checkout = pool.checkout();
    await new Promise((resolve) => setTimeout(resolve, 0));
    gesture("mousedown");
    const context = await checkout;
    expect(context.state).toBe("suspended");
    expect(warn).toHaveBeenCalledWith("Failed to resume AudioContext after user interaction");
  });
});

describe("createElapsedTimer", () => {
  it("counts in 100 ms ticks and loses the part since the last tick when stopped", () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "performance"] });
    const ticks: number[] = [];
    const timer = createElapsedTimer({ onTick: (ms) => ticks.push(ms) });
    timer.start();
    vi.advanceTimersByTime(250);
    timer.stop();
    expect(timer.elapsedMs).toBe(200);
    expect(ticks).toEqual([100, 200]);
    vi.advanceTimersByTime(1000); // paused
    timer.start();
    vi.advanceTimersByTime(150);
    expect(timer.elapsedMs).toBe(300);
  });
});
