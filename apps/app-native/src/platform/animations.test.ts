import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { animationSweepMs, releaseEndedAnimations } from "./animations";

function fade(element: Element): Animation {
  const animation = element.animate({ opacity: [0, 1] }, { duration: 100, fill: "both" });
  // The test engine rejects the promise of a cancelled animation whether anyone waits or not.
  animation.finished.catch(() => undefined);
  return animation;
}

function shownElement(): HTMLElement {
  const element = document.createElement("div");
  document.body.append(element);
  return element;
}

describe("ended animations of removed elements", () => {
  beforeAll(() => {
    vi.useFakeTimers();
    releaseEndedAnimations();
    releaseEndedAnimations(); // a second start-up wraps nothing twice
  });
  afterEach(() => document.body.replaceChildren());
  afterAll(() => vi.useRealTimers());

  it("let go of their timeline at the next animation, and only theirs", () => {
    const cancelledAndRemoved = fade(shownElement());
    cancelledAndRemoved.cancel();
    (cancelledAndRemoved.effect as KeyframeEffect).target!.remove();
    const cancelledAndShown = fade(shownElement());
    cancelledAndShown.cancel();
    const runningAndRemoved = fade(shownElement());
    (runningAndRemoved.effect as KeyframeEffect).target!.remove();

    fade(shownElement());

    expect(cancelledAndRemoved.timeline).toBeNull();
    expect(cancelledAndShown.timeline).toBe(document.timeline);
    expect(runningAndRemoved.timeline).toBe(document.timeline);
    expect(runningAndRemoved.playState).toBe("running");
  });

  it("are looked for while the page starts no other, and a finished one ends its hold", () => {
    const element = shownElement();
    const finished = fade(element);
    finished.finish();
    const cancelled = fade(element);
    cancelled.cancel();

    vi.advanceTimersByTime(animationSweepMs);
    expect(finished.timeline).toBe(document.timeline);
    expect(finished.playState).toBe("finished");

    element.remove();
    vi.advanceTimersByTime(animationSweepMs);
    expect(finished.playState).toBe("idle");
    expect(finished.timeline).toBeNull();
    expect(cancelled.timeline).toBeNull();
  });
});
