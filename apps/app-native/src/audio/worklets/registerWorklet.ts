// Page side of the worklets: adding a module to a context once, and the AudioWorkletNode base.

const added = new WeakMap<BaseAudioContext, Map<string, Promise<void>>>();

/** Adds the worklet module at `url` to the context's worklet, once per context. */
export function registerWorklet(context: BaseAudioContext, url: string): Promise<void> {
  let modules = added.get(context);
  if (!modules) {
    modules = new Map();
    added.set(context, modules);
  }
  let pending = modules.get(url);
  if (!pending) {
    pending = context.audioWorklet.addModule(url).catch((error: unknown) => {
      modules.delete(url);
      throw error;
    });
    modules.set(url, pending);
  }
  return pending;
}

/**
 * The web view's AudioWorkletNode. Where there is none (tests in Node), a stand-in that refuses to
 * be constructed, so that importing the node classes never fails.
 */
export const AudioWorkletNodeBase: typeof AudioWorkletNode =
  typeof AudioWorkletNode === "function"
    ? AudioWorkletNode
    : (class {
        constructor() {
          throw new Error("AudioWorkletNode is not available here");
        }
      } as unknown as typeof AudioWorkletNode);
