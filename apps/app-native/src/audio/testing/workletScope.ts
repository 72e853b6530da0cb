// A stand-in for the AudioWorkletGlobalScope, so the processors run in Node: `registerProcessor`,
// `sampleRate`, `currentTime` and an `AudioWorkletProcessor` base whose port the test chooses.
import { vi } from "vitest";

export interface ProcessorInstance {
  readonly port: MessagePort;
  process(
    inputs: Float32Array[][],
    outputs?: Float32Array[][],
    parameters?: Record<string, Float32Array>,
  ): boolean;
}

export type ProcessorClass = new (options?: AudioWorkletNodeOptions) => ProcessorInstance;

/** The port the next processor gets; set by the test before constructing one. */
let nextPort: () => MessagePort = () => new MessageChannel().port1;

export function givePortToNextProcessor(port: () => MessagePort): void {
  nextPort = port;
}

class AudioWorkletProcessorStub {
  readonly port: MessagePort;
  constructor() {
    this.port = nextPort();
  }
}

/**
 * Evaluates a worklet module in the stub scope and returns what it registered.
 * `load` is the module's dynamic import, e.g. `() => import("../worklets/RecorderWorklet")`.
 */
export async function loadWorklet(
  load: () => Promise<unknown>,
  sampleRate = 16000,
): Promise<Map<string, ProcessorClass>> {
  const registered = new Map<string, ProcessorClass>();
  vi.stubGlobal("sampleRate", sampleRate);
  vi.stubGlobal("currentTime", 0);
  vi.stubGlobal("AudioWorkletProcessor", AudioWorkletProcessorStub);
  vi.stubGlobal("registerProcessor", (name: string, processor: ProcessorClass) => {
    if (registered.has(name)) throw new Error(`"${name}" is already registered`);
    registered.set(name, processor);
  });
  vi.resetModules();
  await load();
  return registered;
}

/** A port that keeps what the processor posts, synchronously, in `sent`. */
export function recordingPort(): { port: MessagePort; sent: unknown[] } {
  const sent: unknown[] = [];
  const port = {
    onmessage: null,
    postMessage: (message: unknown) => void sent.push(message),
  } as unknown as MessagePort;
  return { port, sent };
}

/** One block of `frames` samples per channel, each channel filled by `fill(frame, channel)`. */
export function block(
  channels: number,
  fill: (frame: number, channel: number) => number,
  frames = 128,
): Float32Array[][] {
  return [
    Array.from({ length: channels }, (_, channel) =>
      Float32Array.from({ length: frames }, (_unused, frame) => fill(frame, channel)),
    ),
  ];
}
