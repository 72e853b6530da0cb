// A stand-in for the host's injected `window.__NIMBO__`, for tests. It behaves like the real one at
// the wire: arguments and payloads go through JSON, an unknown command is refused with the host's
// text, and a handler's thrown value is the rejection value, unchanged.
//
//   const host = installFakeHost();
//   host.handle("plugin:app|name", () => "MARVEK");
//   host.handle("transcribe_audio_file", () => { throw { status: 413, message: "too large" }; });
//   host.emit("auth:success", "brelo://launch?...");
//   expect(host.calls).toContainEqual({ cmd: "plugin:nosleep|unblock", args: {} });

import type { NimboBridge } from "../transport";

export type CommandHandler = (args: Record<string, unknown>, body?: Uint8Array) => unknown;

export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
  /** The bytes sent beside the arguments, a copy; absent when the call has none. */
  body?: Uint8Array;
}

export interface FakeHost {
  /** Answers `cmd` with the handler's value (or promise); a thrown value becomes the rejection. */
  handle(cmd: string, handler: CommandHandler): void;
  /** Sends an event to the page as the host does: the payload travels as JSON text. */
  emit(event: string, payload: unknown): void;
  /** Every command the page sent, in order, with its arguments as the host received them. */
  readonly calls: HostCall[];
  /** The calls of one command. */
  callsOf(cmd: string): HostCall[];
  listenerCount(event: string): number;
}

const throughJson = (value: unknown): unknown =>
  value === undefined ? null : (JSON.parse(JSON.stringify(value)) as unknown);

export function installFakeHost(): FakeHost {
  const handlers = new Map<string, CommandHandler>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const calls: HostCall[] = [];

  const bridge: NimboBridge = {
    async invoke(cmd, args = {}, body?) {
      const received = throughJson(args) as Record<string, unknown>;
      const bytes = body === undefined ? undefined : new Uint8Array(body);
      calls.push(
        bytes === undefined ? { cmd, args: received } : { cmd, args: received, body: bytes },
      );
      const handler = handlers.get(cmd);
      // The host refuses an unknown command with a plain text.
      if (!handler) throw `command ${cmd} not found`;
      return throughJson(await handler(received, bytes));
    },
    listen(event, callback) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      // A wrapper per subscription, so the same callback may be subscribed twice.
      const entry = (payload: unknown) => callback(payload);
      set.add(entry);
      return () => set.delete(entry);
    },
    dispatch(event, payloadText) {
      const payload = JSON.parse(payloadText) as unknown;
      for (const callback of [...(listeners.get(event) ?? [])]) callback(payload);
    },
  };
  window.__NIMBO__ = bridge;

  return {
    handle: (cmd, handler) => void handlers.set(cmd, handler),
    emit: (event, payload) => bridge.dispatch(event, JSON.stringify(payload ?? null)),
    calls,
    callsOf: (cmd) => calls.filter((call) => call.cmd === cmd),
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
}

export function uninstallFakeHost(): void {
  delete window.__NIMBO__;
}
