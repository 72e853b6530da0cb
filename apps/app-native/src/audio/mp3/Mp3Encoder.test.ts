import { rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  bestCorrelation,
  compileMp3Module,
  decodeMp3,
  makeSpeechWav,
  parseMp3Frames,
  readWav,
  tempDir,
  type PcmAudio,
} from "../testing/audioFixtures";
import { Mp3Encoder } from "./Mp3Encoder";

const SAMPLE_RATE = 16000;

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

/** Encodes as the recorder does: one call per second of audio, then the final flush. */
function encodeBySecond(encoder: Mp3Encoder, samples: Float32Array): Uint8Array {
  const chunks: Uint8Array[] = [];
  for (let start = 0; start < samples.length; start += SAMPLE_RATE) {
    chunks.push(encoder.encode(samples.subarray(start, start + SAMPLE_RATE)));
  }
  chunks.push(encoder.flush());
  return concat(chunks);
}

// Encoding and decoding a few seconds of real speech takes a while on a busy machine.
describe("Mp3Encoder over mp3.wasm", { timeout: 30_000 }, () => {
  let module: WebAssembly.Module;
  let speech: PcmAudio;
  let dir: string;

  afterAll(() => rmSync(dir, { recursive: true, force: true }));
  beforeAll(async () => {
    module = await compileMp3Module();
    dir = tempDir();
    speech = readWav(
      makeSpeechWav(
        join(dir, "speech.wav"),
        "The patient reports a persistent cough for three weeks, worse at night, with no fever.",
      ),
    );
  });

  it("encodes 16 kHz mono speech as constant 16 kbit/s mono MPEG audio that decodes back to it", async () => {
    expect(speech.sampleRate).toBe(SAMPLE_RATE);
    const encoder = await Mp3Encoder.create(module, { sampleRate: SAMPLE_RATE });
    const mp3 = encodeBySecond(encoder, speech.samples);
    encoder.free();

    const frames = parseMp3Frames(mp3);
    expect(frames.length).toBeGreaterThan(0);
    for (const frame of frames) {
      expect(frame).toMatchObject({
        version: 2,
        layer: 3,
        bitRateKbps: 16,
        sampleRate: 16000,
        mono: true,
      });
    }
    // Constant bit rate: 16 kbit/s of bytes per second of audio, give or take a frame or two.
    const seconds = speech.samples.length / SAMPLE_RATE;
    expect(mp3.length).toBeGreaterThan(((seconds * 16000) / 8) * 0.95);
    expect(mp3.length).toBeLessThan(((seconds * 16000) / 8) * 1.15 + 3 * 72);

    const mp3Path = join(dir, "speech.mp3");
    writeFileSync(mp3Path, mp3);
    const decoded = decodeMp3(mp3Path);
    expect(decoded.sampleRate).toBe(SAMPLE_RATE);
    expect(decoded.channels).toBe(1);
    // About the input's length: the encoder's delay and the last frame's padding add < 0.25 s.
    expect(decoded.samples.length).toBeGreaterThanOrEqual(speech.samples.length);
    expect(decoded.samples.length - speech.samples.length).toBeLessThan(SAMPLE_RATE / 4);
    // 16 kbit/s is lossy, but the decoded waveform still follows the input closely.
    // Decoded audio lags by LAME's encoder delay (1105 samples: 576 + 529); seen: 0.976 there.
    const { correlation, lag } = bestCorrelation(speech.samples, decoded.samples, 0, 1600);
    expect(lag).toBe(1105);
    expect(correlation).toBeGreaterThan(0.9);
  });

  it("writes pieces straight after one another: two pieces encode like their concatenation", async () => {
    const samples = speech.samples.subarray(0, SAMPLE_RATE * 2);
    const split = SAMPLE_RATE / 3;
    const whole = await Mp3Encoder.create(module, { sampleRate: SAMPLE_RATE });
    const inPieces = await Mp3Encoder.create(module, { sampleRate: SAMPLE_RATE });
    const expected = concat([whole.encode(samples), whole.flush()]);
    const actual = concat([
      inPieces.encode([samples.subarray(0, split), samples.subarray(split)]),
      inPieces.flush(),
    ]);
    expect(actual.length).toBeGreaterThan(0);
    expect(actual).toEqual(expected);
  });

  it("keeps encoding correctly after the module's memory grows", async () => {
    const encoder = await Mp3Encoder.create(module, { sampleRate: SAMPLE_RATE });
    const reference = await Mp3Encoder.create(module, { sampleRate: SAMPLE_RATE });
    const memory = (encoder as unknown as { exports: { memory: WebAssembly.Memory } }).exports
      .memory;
    const before = memory.buffer.byteLength;
    // A minute and a half in one call makes the module allocate beyond its first 16 MiB.
    const long = new Float32Array(SAMPLE_RATE * 90);
    for (let i = 0; i < long.length; i += speech.samples.length) {
      long.set(speech.samples.subarray(0, long.length - i), i);
    }
    const grown = concat([encoder.encode(long), encoder.flush()]);
    expect(memory.buffer.byteLength).toBeGreaterThan(before);
    const bySecond = encodeBySecond(reference, long);
    expect(grown).toEqual(bySecond);
  });

  it.each([
    ["an unsupported channel count", { sampleRate: SAMPLE_RATE, channels: 3 }],
    ["no bit rate", { sampleRate: SAMPLE_RATE, bitRate: 0 }],
  ])("fails to initialise with %s", async (_case, settings) => {
    await expect(Mp3Encoder.create(module, settings)).rejects.toThrow(
      "Encoder initialization failed!",
    );
  });

  it("reports a PCM buffer the module cannot allocate", async () => {
    const encoder = await Mp3Encoder.create(module, { sampleRate: SAMPLE_RATE });
    // A billion frames is far beyond what the module's memory can grow to; only the length is read.
    const tooLong = { length: 1e9 } as Float32Array;
    expect(() => encoder.encode([tooLong])).toThrow("PCM buffer allocation failed!");
    // LAME's state is left broken after that, which is why a failed encoder is replaced, not reused.
    expect(() => encoder.encode(speech.samples.subarray(0, SAMPLE_RATE))).toThrow(
      /^Error while encoding -\d+$/,
    );
  });
});
