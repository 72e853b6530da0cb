// The web view keeps every animation a script has started, with its keyframes and their styles,
// for as long as the animation has a timeline: cancelled, and with its element long gone from the
// page, it is still there, at over 10 KB each. The animation library plays one for every fade (each
// message bubble, each change of the listening button, each hint cycled while recording), so a
// day of consultations piled them up and never gave any back. An animation that has ended and
// whose element has left the document shows nothing and cannot show anything again; once it lets
// go of its timeline, the engine lets go of it.

/** How often the ended animations of removed elements are looked for while there are any. */
export const animationSweepMs = 30_000;

let installed = false;

/**
 * From now on, every animation started with `Element.animate` lets go of its timeline once it has
 * ended (finished or cancelled) and its element is no longer in the document. Looked for at each
 * new animation and every `animationSweepMs` while any is left. Idempotent.
 */
export function releaseEndedAnimations(): void {
  if (
    installed ||
    typeof Element === "undefined" ||
    typeof Element.prototype.animate !== "function"
  )
    return;
  installed = true;
  // eslint-disable-next-line @typescript-eslint/unbound-method -- applied to each element in turn
  const animate = Element.prototype.animate;
  const started = new Set<Animation>();
  let timer: ReturnType<typeof setTimeout> | undefined;

  const sweep = () => {
    for (const animation of started) {
      // A running or paused animation is left alone: it may yet show, wherever its element goes.
      const state = animation.playState;
      if (state !== "finished" && state !== "idle") continue;
      const effect = animation.effect as KeyframeEffect | null;
      const element = effect && "target" in effect ? effect.target : null;
      if (element?.isConnected) continue;
      // A finished animation still holds its last frame; nothing is there to hold it on.
      if (state === "finished") animation.cancel();
      animation.timeline = null;
      started.delete(animation);
    }
  };
  const schedule = () => {
    if (timer !== undefined || started.size === 0) return;
    timer = setTimeout(() => {
      timer = undefined;
      sweep();
      schedule();
    }, animationSweepMs);
  };

  Element.prototype.animate = function (this: Element, ...args: Parameters<Element["animate"]>) {
    sweep();
    const animation = animate.apply(this, args);
    started.add(animation);
    schedule();
    return animation;
  };
}
