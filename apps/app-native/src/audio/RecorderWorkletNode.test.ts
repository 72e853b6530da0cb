// The page's recorder node over the real `recorder` processor (in a stub worklet scope) and the
// real MP3 module: what the page receives once a second, and what it keeps when encoding fails.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { compileMp3Module, parseMp3Frames } from "./testing/audioFixtures";
import {
  block,
  givePortToNextProcessor,
  loadWorklet,
  type ProcessorInstance,
} from "./testing/workletScope";
import { Mp3Encoder, type Mp3EncoderSettings } from "./mp3/Mp3Encoder";
import type { RecorderWorkletNode as RecorderWorkletNodeClass } from "./RecorderWorkletNode";

const SAMPLE_RATE = 16000;
const FRAME_SAMPLES = 576; // MPEG-2 layer III

let RecorderWorkletNode: typeof RecorderWorkletNodeClass;
let mp3Module: WebAssembly.Module;
const ports: MessagePort[] = [];
/** Every flush request the processors received. */
let flushRequests = 0;

beforeAll(async () => {
  mp3Module = await compileMp3Module();
  const processors = await loadWorklet(() => import("./worklets/RecorderWorklet"), SAMPLE_RATE);
  const Processor = processors.get("recorder")!;
  // The web view's AudioWorkletNode, reduced to what matters here: a port wired to a processor.
  class FakeAudioWorkletNode {
    readonly port: MessagePort;
    readonly processor: ProcessorInstance;
    constructor(_context: BaseAudioContext, name: string) {
      expect(name).toBe("recorder");
      const channel = new MessageChannel();
      ports.push(channel.port1, channel.port2);
      givePortToNextProcessor(() => channel.port1);
      this.processor = new Processor({});
      const onmessage = (message: MessageEvent) => {
        if ((message.data as { command: string }).command === "flush") flushRequests += 1;
      };
      channel.port1.addEventListener("message", onmessage);
      this.port = channel.port2;
    }
  }
  vi.stubGlobal("AudioWorkletNode", FakeAudioWorkletNode);
  ({ RecorderWorkletNode } = await import("./RecorderWorkletNode"));
});
afterAll(() => vi.unstubAllGlobals());
afterEach(() => {
  for (const port of ports.splice(0)) port.close();
});

const context = { sampleRate: SAMPLE_RATE } as BaseAudioContext;

function makeNode(
  createEncoder = (settings: Mp3EncoderSettings) => Mp3Encoder.create(mp3Module, settings),
) {
  const node = new RecorderWorkletNode(context, { createEncoder });
  const processor = (node as unknown as { processor: ProcessorInstance }).processor;
  let phase = 0;
  /** Feeds `seconds` of a 220 Hz tone into the processor, block by block. */
  const record = (seconds: number) => {
    for (let i = 0; i < (seconds * SAMPLE_RATE) / 128; i++) {
      processor.process(
        block(1, () => 0.5 * Math.sin((2 * Math.PI * 220 * phase++) / SAMPLE_RATE)),
      );
    }
  };
  /** The processor handles messages asynchronously: a flush round trip settles them. */
  const started = async () => {
    node.start();
    await node.getSamples();
  };
  return { node, record, started };
}

const decodedFrames = (bytes: Uint8Array) => parseMp3Frames(bytes).length;

describe("RecorderWorkletNode", { timeout: 20_000 }, () => {
  it("encodes each flush's samples as 16 kbit/s mono MP3 and finishes with the encoder's tail", async () => {
    const { node, record, started } = makeNode();
    await started();
    const chunks: Uint8Array[] = [];
    for (let second = 0; second < 3; second++) {
      record(1);
      chunks.push(await node.flush());
    }
    expect(node.encoder).not.toBeNull();
    record(0.5);
    node.stop();
    chunks.push(await node.finalise());
    expect(node.encoder).toBeNull(); // dropped after the final flush

    const all = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
    chunks.reduce((offset, chunk) => (all.set(chunk, offset), offset + chunk.length), 0);
    const frames = parseMp3Frames(all);
    expect(
      frames.every((frame) => frame.bitRateKbps === 16 && frame.mono && frame.sampleRate === 16000),
    ).toBe(true);
    // 3.5 s of samples, plus LAME's delay and padding of about two frames.
    const seconds = (frames.length * FRAME_SAMPLES) / SAMPLE_RATE;
    expect(seconds).toBeGreaterThanOrEqual(3.5);
    expect(seconds).toBeLessThan(3.5 + 0.2);
  });

  it("frees its encoder for good when discarded, even under a flush in flight", async () => {
    let made = 0;
    let freed = 0;
    const { node, record, started } = makeNode(async (settings) => {
      made += 1;
      const encoder = await Mp3Encoder.create(mp3Module, settings);
      const free = encoder.free.bind(encoder);
      encoder.free = () => (freed++, free());
      return encoder;
    });
    await started();
    record(1);
    expect((await node.flush()).length).toBeGreaterThan(0);
    record(1);
    const inFlight = node.flush();
    node.discard();
    expect(node.encoder).toBeNull();
    expect(freed).toBe(1);
    expect(await inFlight).toEqual(new Uint8Array(0));
    expect(await node.flush(true)).toEqual(new Uint8Array(0));
    expect(made).toBe(1); // no new encoder for what came after
    expect(node.encoder).toBeNull();
  });

  it("keeps overlapping flushes apart and in order", async () => {
    const { node, record, started } = makeNode();
    await started();
    record(2);
    const first = node.flush();
    const second = node.flush(true); // asked before the first has its samples
    const [a, b] = await Promise.all([first, second]);
    // The first holds the two seconds (72-byte frames at 16 kbit/s); the second only the tail.
    expect(a.length).toBeGreaterThan(1.8 * 2000);
    expect(b.length).toBeLessThan(0.3 * 2000);
    const whole = new Uint8Array([...a, ...b]);
    const seconds = (decodedFrames(whole) * FRAME_SAMPLES) / SAMPLE_RATE;
    expect(seconds).toBeGreaterThanOrEqual(2);
    expect(seconds).toBeLessThan(2.2);
  });

  it("asks the processor nothing once it has been stopped and emptied", async () => {
    const { node, record, started } = makeNode();
    await started();
    record(1);
    node.stop();
    await node.flush();
    const before = flushRequests;
    const tail = await node.finalise();
    expect(flushRequests).toBe(before);
    expect(tail.length).toBeGreaterThan(0);
  });

  it("once closed asks the processor nothing, ends a flush left waiting, and still encodes what it was handed", async () => {
    const { node, record, started } = makeNode();
    await started();
    record(1);
    const encoder = await node.getEncoder();
    vi.spyOn(encoder, "encode").mockImplementationOnce(() => {
      throw new Error("Error while encoding -1");
    });
    await expect(node.flush()).rejects.toThrow("Error while encoding -1");
    expect(node.unencodedFrames).toBe(SAMPLE_RATE);
    record(1); // never handed over: the flush asking for it is cut short
    const waiting = node.flush();
    node.close();
    const posted = vi.spyOn(node.port, "postMessage");
    const handed = await waiting;
    const tail = await node.finalise();
    expect(posted).not.toHaveBeenCalled();
    const seconds =
      (decodedFrames(new Uint8Array([...handed, ...tail])) * FRAME_SAMPLES) / SAMPLE_RATE;
    expect(seconds).toBeGreaterThanOrEqual(1);
    expect(seconds).toBeLessThan(1.2);
  });

  it("keeps the samples of a flush whose encoder cannot be made, and encodes them next time", async () => {
    let attempts = 0;
    const { node, record, started } = makeNode(async (settings) => {
      attempts += 1;
      if (attempts <= 2) throw new Error("Encoder initialization failed!");
      return Mp3Encoder.create(mp3Module, settings);
    });
    await started();
    record(1);
    await expect(node.flush()).rejects.toThrow("Encoder initialization failed!");
    expect(node.unencodedFrames).toBe(SAMPLE_RATE);
    record(1);
    const bytes = await node.finalise();
    expect(node.unencodedFrames).toBe(0);
    const seconds = (decodedFrames(bytes) * FRAME_SAMPLES) / SAMPLE_RATE;
    expect(seconds).toBeGreaterThanOrEqual(2);
    expect(seconds).toBeLessThan(2.2);
  });

  it("replaces an encoder whose encode fails and loses neither samples nor bytes", async () => {
    const { node, record, started } = makeNode();
    await started();
    record(1);
    const good = await node.flush();
    expect(good.length).toBeGreaterThan(0);
    const broken = node.encoder!;
    vi.spyOn(broken, "encode").mockImplementation(() => {
      throw new Error("Error while encoding -1");
    });
    record(1);
    await expect(node.flush()).rejects.toThrow("Error while encoding -1");
    expect(node.encoder).toBeNull();
    expect(node.unencodedFrames).toBe(SAMPLE_RATE);

    record(1);
    const recovered = await node.finalise();
    expect(node.encoder).toBeNull();
    // The two seconds after the failure come out of a new encoder.
    const seconds = (decodedFrames(recovered) * FRAME_SAMPLES) / SAMPLE_RATE;
    expect(seconds).toBeGreaterThanOrEqual(2);
    expect(seconds).toBeLessThan(2.2);
  });
});
