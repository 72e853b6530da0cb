import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import {
  block,
  givePortToNextProcessor,
  loadWorklet,
  type ProcessorClass,
  type ProcessorInstance,
} from "../testing/workletScope";
import type { RecorderFlushReply, RecorderRequest } from "./protocol";

let Recorder: ProcessorClass;
const ports: MessagePort[] = [];

beforeAll(async () => {
  const registered = await loadWorklet(() => import("./RecorderWorklet"));
  expect([...registered.keys()]).toEqual(["recorder"]);
  Recorder = registered.get("recorder")!;
});
afterAll(() => vi.unstubAllGlobals());
afterEach(() => {
  for (const port of ports.splice(0)) port.close();
});

/** A processor with a real message channel; the test holds the page's end. */
function makeRecorder() {
  const channel = new MessageChannel();
  ports.push(channel.port1, channel.port2);
  givePortToNextProcessor(() => channel.port1);
  const processor: ProcessorInstance = new Recorder({});
  const page = channel.port2;
  const replies = new Map<string, (reply: RecorderFlushReply) => void>();
  page.onmessage = (event: MessageEvent<RecorderFlushReply>) => {
    replies.get(event.data.messageId)?.(event.data);
  };
  let ids = 0;
  const send = (command: RecorderRequest["command"]) =>
    page.postMessage({ messageId: `m${++ids}`, command });
  /** Posts "flush"; the reply comes after every message posted before it has been handled. */
  const flush = () => {
    const messageId = `f${++ids}`;
    const reply = new Promise<RecorderFlushReply>((resolve) => replies.set(messageId, resolve));
    page.postMessage({ messageId, command: "flush" });
    return { messageId, reply };
  };
  /** Waits until the processor has handled everything posted so far. */
  const settle = async () => void (await flush().reply);
  return { processor, send, flush, settle };
}

describe("recorder processor", () => {
  it("records the mean of the first input's channels, only between start and stop", async () => {
    const { processor, send, flush, settle } = makeRecorder();
    expect(processor.process(block(1, () => 0.9))).toBe(true); // not started yet: dropped
    send("start");
    await settle();
    processor.process(block(2, (frame, channel) => (channel === 0 ? frame / 128 : 0.5)));
    processor.process([
      [Float32Array.from({ length: 128 }, () => -0.25)],
      [new Float32Array(128).fill(1)],
    ]);
    send("stop");
    const { messageId, reply } = flush();
    const { samples, ...rest } = await reply;
    expect(rest).toEqual({ messageId, command: "flush" });
    expect(samples).toBeInstanceOf(Float32Array);
    expect(samples.length).toBe(256);
    expect(samples[0]).toBeCloseTo(0.25);
    expect(samples[127]).toBeCloseTo((127 / 128 + 0.5) / 2);
    // The second block's first input is the mono -0.25; its second input is ignored.
    expect([...samples.subarray(128)].every((value) => value === -0.25)).toBe(true);

    expect(processor.process(block(1, () => 0.7))).toBe(true); // stopped: dropped
    expect((await flush().reply).samples.length).toBe(0);
  });

  it("adds nothing for a block whose first input has no channels", async () => {
    const { processor, send, flush, settle } = makeRecorder();
    send("start");
    await settle();
    expect(processor.process([[]])).toBe(true);
    expect(processor.process([])).toBe(true);
    processor.process(block(1, () => 0.125, 64));
    expect(processor.process([[]])).toBe(true);
    const { samples } = await flush().reply;
    expect([...samples]).toEqual(new Array(64).fill(0.125));
  });

  it("gives a flush right after another only the samples in between, matched by messageId", async () => {
    const { processor, send, flush, settle } = makeRecorder();
    send("start");
    await settle();
    processor.process(block(1, () => 0.1));
    const first = flush();
    const second = flush(); // back to back: nothing was processed in between
    const [a, b] = await Promise.all([first.reply, second.reply]);
    expect(a.messageId).toBe(first.messageId);
    expect(b.messageId).toBe(second.messageId);
    expect(a.samples.length).toBe(128);
    expect(b.samples.length).toBe(0);

    processor.process(block(1, () => 0.2));
    processor.process(block(1, () => 0.3));
    const third = await flush().reply;
    expect(third.samples.length).toBe(256);
    expect(third.samples[0]).toBeCloseTo(0.2);
    expect(third.samples[255]).toBeCloseTo(0.3);
    // What the page already holds is its own: later recording does not touch it.
    expect(a.samples[0]).toBeCloseTo(0.1);
  });

  it("transfers the samples' buffer instead of copying it", async () => {
    const { processor, send, flush, settle } = makeRecorder();
    send("start");
    await settle();
    processor.process(block(1, () => 0.5));
    const held = (processor as unknown as { buffer: Float32Array }).buffer;
    const { samples } = await flush().reply;
    expect(held.buffer.byteLength).toBe(0); // detached on the audio thread's side
    expect(samples.length).toBe(128);
    expect(samples.buffer.byteLength).toBe(2 * 16000 * 4); // the whole two-second buffer moved
  });

  it("keeps every sample when the page does not flush for longer than the buffer holds", async () => {
    const { processor, send, flush, settle } = makeRecorder();
    send("start");
    await settle();
    const blocks = Math.ceil((16000 * 5) / 128); // five seconds
    for (let i = 0; i < blocks; i++) processor.process(block(1, () => i / blocks));
    const { samples } = await flush().reply;
    expect(samples.length).toBe(blocks * 128);
    expect(samples[samples.length - 1]).toBeCloseTo((blocks - 1) / blocks);
  });
});
