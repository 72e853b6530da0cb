// A ten-second recording in Debian's Chromium, through the front end's real audio area: the fake
// microphone plays a speech file, the recorder worklet collects it, the page's MP3 module encodes
// it, and AudioStorage ends up with one MP3 whose decoded audio follows the speech.
//
// Run: npx vitest run --config tests/browser/vitest.config.ts
import { rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  decodeMp3,
  makeSpeechWav,
  parseMp3Frames,
  readWav,
  tempDir,
  type PcmAudio,
} from "../../apps/app-native/src/audio/testing/audioFixtures";
import { buildTestPage, launchChromium, serveBuiltPage, type ServedPage } from "./pageHarness";
import type { RecordingResult } from "./recorder-page/main";

const here = import.meta.dirname;
const pageDir = resolve(here, "recorder-page");

// The host's content-security policy for scripts, workers and connections, so that the page loads
// its worklets and its MP3 module the way it must in the product: as its own files.
const CSP =
  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; " +
  "connect-src 'self'; style-src 'self' 'unsafe-inline'";

const SPEECH =
  "Good morning. I have had a sore throat for four days, and a mild fever since yesterday. " +
  "I am taking paracetamol twice a day. There is no cough and no shortness of breath.";

let work: string;
let outDir: string;
let speech: PcmAudio;
let speechPath: string;
let served: ServedPage;
let origin: string;
const requested: string[] = [];
let browser: Browser;

/** Log level in 20 ms frames (the compressor in the graph flattens plain levels). */
function envelope(samples: Float32Array, rate: number): Float64Array {
  const frame = Math.round(rate / 50);
  const out = new Float64Array(Math.floor(samples.length / frame));
  for (let i = 0; i < out.length; i++) {
    let sum = 0;
    for (let j = i * frame; j < (i + 1) * frame; j++) sum += samples[j] * samples[j];
    out[i] = Math.log(Math.sqrt(sum / frame) + 1e-4);
  }
  return out;
}

/**
 * The best Pearson correlation of the recorded envelope against the looping input's, over every
 * circular offset (the fake microphone plays the file in a loop from when it was opened).
 */
function loopCorrelation(recorded: Float64Array, input: Float64Array): number {
  const n = recorded.length;
  const mr = recorded.reduce((sum, value) => sum + value, 0) / n;
  let best = -1;
  for (let offset = 0; offset < input.length; offset++) {
    let mi = 0;
    for (let i = 0; i < n; i++) mi += input[(offset + i) % input.length];
    mi /= n;
    let sxy = 0;
    let sxx = 0;
    let syy = 0;
    for (let i = 0; i < n; i++) {
      const x = recorded[i] - mr;
      const y = input[(offset + i) % input.length] - mi;
      sxy += x * y;
      sxx += x * x;
      syy += y * y;
    }
    best = Math.max(best, sxy / Math.sqrt(sxx * syy));
  }
  return best;
}

beforeAll(async () => {
  work = tempDir("marvek-browser-");
  outDir = join(work, "page");
  speechPath = makeSpeechWav(join(work, "speech.wav"), SPEECH);
  speech = readWav(speechPath);
  // The front end's own Vite settings name the worklets and assets as the product does.
  await buildTestPage({ pageDir, outDir });
  served = await serveBuiltPage(outDir, { csp: CSP, onRequest: (path) => requested.push(path) });
  origin = served.origin;
  browser = await launchChromium([
    "--disable-quic",
    "--use-fake-ui-for-media-stream",
    "--use-fake-device-for-media-stream",
    `--use-file-for-fake-audio-capture=${speechPath}`,
  ]);
});

afterAll(async () => {
  await browser?.close();
  await served?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe("recording in Chromium", () => {
  it("ends a ten-second recording as one stored MP3 that follows the speech", async () => {
    const page = await browser.newPage();
    const logs: string[] = [];
    page.on("console", (message) => logs.push(`${message.type()}: ${message.text()}`));
    const foreign: string[] = [];
    page.on("request", (request) => {
      if (!request.url().startsWith(origin)) foreign.push(request.url());
    });
    await page.goto(origin);
    await page.click("#go"); // the gesture that lets the audio contexts run

    const result: RecordingResult = await page.evaluate(() => window.recordFor(10));

    expect(result.errors, logs.join("\n")).toEqual([]);
    expect(result.status).toBe(6); // FINISHED
    expect(result.type).toBe("audio/mpeg");
    expect(result.entries).toBe(1);
    expect(result.durationSeconds).toBeGreaterThanOrEqual(9.8);
    expect(result.durationSeconds).toBeLessThan(10.6);
    expect(result.durationMs).toBe(Math.ceil(result.durationSeconds * 1000));
    expect(result.peaks).toBeGreaterThanOrEqual(19);
    expect(result.peaks).toBeLessThanOrEqual(22);

    // The page's own files, and nothing from anywhere else.
    expect(foreign).toEqual([]);
    for (const asset of [
      /^\/assets\/RecorderWorklet-[\w-]+\.js$/,
      /^\/assets\/VolumeMeterWorklet-[\w-]+\.js$/,
      /^\/assets\/mp3-[\w-]+\.wasm$/,
    ]) {
      expect(
        requested.some((path) => asset.test(path)),
        `${asset} in ${requested.join(" ")}`,
      ).toBe(true);
    }

    const mp3 = Buffer.from(result.mp3, "base64");
    const frames = parseMp3Frames(mp3);
    expect(
      frames.every(
        (f) => f.bitRateKbps === 16 && f.mono && f.sampleRate === 16000 && f.version === 2,
      ),
    ).toBe(true);
    const mp3Path = join(work, "recording.mp3");
    writeFileSync(mp3Path, mp3);
    const decoded = decodeMp3(mp3Path);
    const seconds = decoded.samples.length / decoded.sampleRate;
    expect(seconds).toBeGreaterThan(result.durationSeconds - 0.3);
    expect(seconds).toBeLessThan(result.durationSeconds + 0.5);

    const correlation = loopCorrelation(
      envelope(decoded.samples, 16000),
      envelope(speech.samples, speech.sampleRate),
    );
    // Seen: 0.92 against the speech played, 0.30 against another sentence.
    expect(correlation).toBeGreaterThan(0.8);
    await page.close();
  });
});
