// Node-side helpers for audio tests: speech made with flite, WAV reading, MP3 frame headers and
// decoding with mpg123. Fixtures are made at test time, never checked in.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function tempDir(prefix = "marvek-audio-"): string {
  return mkdtempSync(join(tmpdir(), prefix));
}

function run(command: string, args: string[]): void {
  const result = spawnSync(command, args, { encoding: "utf8" });
  if (result.error) throw result.error;
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(" ")} failed (${result.status}): ${result.stderr}`);
  }
}

/** Speech spoken by flite's "rms" voice (16 kHz mono, 16-bit) written to `path`. */
export function makeSpeechWav(path: string, text: string): string {
  run("flite", ["-voice", "rms", "-t", text, "-o", path]);
  return path;
}

export interface PcmAudio {
  sampleRate: number;
  channels: number;
  /** Samples of the first channel, -1..1. */
  samples: Float32Array;
}

/** Reads a 16-bit PCM WAV file (first channel). */
export function readWav(path: string): PcmAudio {
  const bytes = readFileSync(path);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.toString("ascii", 0, 4) !== "RIFF" || bytes.toString("ascii", 8, 12) !== "WAVE") {
    throw new Error(`${path} is not a WAV file`);
  }
  let offset = 12;
  let sampleRate = 0;
  let channels = 0;
  let bits = 0;
  while (offset + 8 <= bytes.length) {
    const id = bytes.toString("ascii", offset, offset + 4);
    let size = view.getUint32(offset + 4, true);
    const body = offset + 8;
    if (id === "fmt ") {
      channels = view.getUint16(body + 2, true);
      sampleRate = view.getUint32(body + 4, true);
      bits = view.getUint16(body + 14, true);
    } else if (id === "data") {
      if (bits !== 16) throw new Error(`${path}: ${bits}-bit samples are not supported`);
      // Streams written to a pipe leave the size unset.
      if (size === 0 || size === 0xffffffff || body + size > bytes.length)
        size = bytes.length - body;
      const frames = Math.floor(size / (2 * channels));
      const samples = new Float32Array(frames);
      for (let i = 0; i < frames; i++)
        samples[i] = view.getInt16(body + i * 2 * channels, true) / 32768;
      return { sampleRate, channels, samples };
    }
    offset = body + size + (size & 1);
  }
  throw new Error(`${path} has no data chunk`);
}

/** Writes mono float samples as a 16-bit PCM WAV file. */
export function writeWav(path: string, samples: Float32Array, sampleRate: number): string {
  const data = Buffer.alloc(samples.length * 2);
  for (let i = 0; i < samples.length; i++) {
    const value = Math.max(-1, Math.min(1, samples[i]));
    data.writeInt16LE(Math.round(value * 32767), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write("RIFF", 0, "ascii");
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVE", 8, "ascii");
  header.write("fmt ", 12, "ascii");
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36, "ascii");
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
  return path;
}

export interface Mp3Frame {
  /** 1, 2 or 2.5 */
  version: number;
  layer: number;
  bitRateKbps: number;
  sampleRate: number;
  mono: boolean;
  length: number;
}

const BIT_RATES_V1_L3 = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const BIT_RATES_V2_L3 = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160];
const SAMPLE_RATES: Record<number, number[]> = {
  1: [44100, 48000, 32000],
  2: [22050, 24000, 16000],
  2.5: [11025, 12000, 8000],
};

/**
 * Walks the MPEG audio frames of a layer III stream from its first byte, header by header.
 * Throws when something other than a frame header is met (so a stream with stray bytes fails).
 */
export function parseMp3Frames(bytes: Uint8Array): Mp3Frame[] {
  const frames: Mp3Frame[] = [];
  let offset = 0;
  while (offset + 4 <= bytes.length) {
    const header =
      (bytes[offset] << 24) |
      (bytes[offset + 1] << 16) |
      (bytes[offset + 2] << 8) |
      bytes[offset + 3];
    if (header >>> 21 !== 0x7ff) throw new Error(`no frame header at byte ${offset}`);
    const version = [2.5, 0, 2, 1][(header >>> 19) & 3];
    const layer = [0, 3, 2, 1][(header >>> 17) & 3];
    if (version === 0 || layer !== 3) throw new Error(`not MPEG layer III at byte ${offset}`);
    const bitRateKbps = (version === 1 ? BIT_RATES_V1_L3 : BIT_RATES_V2_L3)[(header >>> 12) & 15];
    const sampleRate = SAMPLE_RATES[version][(header >>> 10) & 3];
    const padding = (header >>> 9) & 1;
    const mono = ((header >>> 6) & 3) === 3;
    const length =
      Math.floor(((version === 1 ? 144 : 72) * bitRateKbps * 1000) / sampleRate) + padding;
    frames.push({ version, layer, bitRateKbps, sampleRate, mono, length });
    offset += length;
  }
  if (offset !== bytes.length)
    throw new Error(`${bytes.length - offset} bytes after the last frame`);
  return frames;
}

/** Decodes an MP3 file with Debian's mpg123 into samples. */
export function decodeMp3(mp3Path: string): PcmAudio {
  const wavPath = `${mp3Path}.decoded.wav`;
  run("mpg123", ["-q", "-w", wavPath, mp3Path]);
  return readWav(wavPath);
}

/**
 * The largest normalised cross-correlation of `a` and `b` over the lags `minLag`..`maxLag`
 * (samples by which `b` is delayed against `a`), with the lag found.
 */
export function bestCorrelation(
  a: Float32Array,
  b: Float32Array,
  minLag: number,
  maxLag: number,
): { correlation: number; lag: number } {
  let best = { correlation: -1, lag: 0 };
  for (let lag = minLag; lag <= maxLag; lag += 1) {
    let sumAB = 0;
    let sumAA = 0;
    let sumBB = 0;
    const start = Math.max(0, -lag);
    const end = Math.min(a.length, b.length - lag);
    for (let i = start; i < end; i++) {
      const x = a[i];
      const y = b[i + lag];
      sumAB += x * y;
      sumAA += x * x;
      sumBB += y * y;
    }
    const correlation = sumAA > 0 && sumBB > 0 ? sumAB / Math.sqrt(sumAA * sumBB) : 0;
    if (correlation > best.correlation) best = { correlation, lag };
  }
  return best;
}

/** The bytes of wasm-media-encoders' mp3.wasm, the module the page ships as its own asset. */
export function readMp3Wasm(): Uint8Array<ArrayBuffer> {
  const require = createRequire(import.meta.url);
  return new Uint8Array(readFileSync(require.resolve("wasm-media-encoders/wasm/mp3")));
}

export function compileMp3Module(): Promise<WebAssembly.Module> {
  return WebAssembly.compile(readMp3Wasm());
}
