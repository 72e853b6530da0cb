// The page's only line to the native host. The host injects `window.__NIMBO__` at document start;
// nothing else in the front end touches it.

export type Unlisten = () => void;

/** What the host's injected script defines on the window. */
export interface NimboBridge {
  /** `body`, when given, reaches the host as raw bytes beside the arguments. */
  invoke(cmd: string, args?: object, body?: Uint8Array<ArrayBuffer>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): Unlisten;
  dispatch(event: string, payloadText: string): void;
}

declare global {
  interface Window {
    __NIMBO__?: NimboBridge;
  }
}

function bridge(): NimboBridge | undefined {
  return window.__NIMBO__;
}

/**
 * Calls a host command. Plugin commands are named "plugin:<name>|<cmd>", everything else goes to
 * the application's dispatcher. Rejects with the host's error value unchanged (text, object or null).
 * Bytes given as `body` travel as they are, not inside the arguments' JSON.
 */
export function invoke<T = unknown>(
  cmd: string,
  args?: object,
  body?: Uint8Array<ArrayBuffer>,
): Promise<T> {
  const host = bridge();
  if (!host) {
    return Promise.reject(new Error(`cannot call "${cmd}": the page is not running in the host`));
  }
  return (
    body === undefined ? host.invoke(cmd, args ?? {}) : host.invoke(cmd, args ?? {}, body)
  ) as Promise<T>;
}

/**
 * Subscribes to a host event. A listener that throws does not stop the others: its error goes to
 * the page's "error" handlers, like any uncaught error. Without a host no event can arrive, so the
 * subscription is empty.
 */
export function listen<T = unknown>(event: string, callback: (payload: T) => void): Unlisten {
  const host = bridge();
  if (!host) return () => undefined;
  return host.listen(event, (payload) => {
    try {
      callback(payload as T);
    } catch (error) {
      reportUncaught(error);
    }
  });
}

function reportUncaught(error: unknown): void {
  if (typeof globalThis.reportError === "function") {
    globalThis.reportError(error);
    return;
  }
  const message = error instanceof Error ? error.message : String(error);
  window.dispatchEvent(new ErrorEvent("error", { error, message, cancelable: true }));
}
