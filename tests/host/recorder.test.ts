// A five-second recording in the real host's WebKitGTK view, through the front end's real audio
// area: WebKit's mock microphone plays its tone, the recorder worklet collects it, the page's MP3
// module encodes it, and AudioStorage ends up with one MP3 of that length.
//
// The recorder page of tests/browser, built with the front end's own Vite settings, is served by
// the framework's test binary in its driver-host mode (NIMBO_DRIVER_ASSETS), as the product
// serves its embedded files: from the framework's scheme, under the product's policy.
//   scripts/with-display.sh npx vitest run --config tests/vitest.config.ts host/recorder.test.ts
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  decodeMp3,
  parseMp3Frames,
  tempDir,
} from "../../apps/app-native/src/audio/testing/audioFixtures";
import { buildTestPage } from "../browser/pageHarness";
import type { RecordingResult } from "../browser/recorder-page/main";
import { WebDriverSession } from "./webdriver";

const root = resolve(import.meta.dirname, "../..");
const binary = resolve(root, "build/debug/libs/nimbo/nimbo_gtk_tests");
const pageDir = resolve(root, "tests/browser/recorder-page");
const SECONDS = 5;

let work: string;
let session: WebDriverSession | undefined;
const driverLog: string[] = [];

describe.skipIf(!existsSync(binary))("recording in the host's web view", () => {
  beforeAll(async () => {
    work = tempDir("marvek-host-recorder-");
    const outDir = join(work, "page");
    await buildTestPage({ pageDir, outDir });
    session = await WebDriverSession.start({
      binary,
      args: ["--gtest_filter=DriverHost.*"],
      env: {
        NIMBO_DRIVER_ASSETS: outDir,
        NIMBO_MOCK_CAPTURE: "1",
        // The page's storage starts empty, in this run's folder.
        XDG_DATA_HOME: join(work, "data"),
      },
      startTimeoutMs: 60_000,
      scriptTimeoutMs: 90_000,
      log: (line) => driverLog.push(line),
    });
  }, 120_000);

  afterAll(async () => {
    await session?.quit();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it("ends a five-second recording from the mock microphone as one stored MP3", async () => {
    const s = session!;
    await s.waitFor(
      "return document.readyState === 'complete' && typeof window.recordFor === 'function'",
      60_000,
    );
    expect(await s.url()).toMatch(/^nimbo:\/\/localhost\//);
    await s.click("#go"); // the gesture that lets the audio contexts run

    const result = await s
      .evaluate<RecordingResult>(`window.recordFor(${SECONDS})`)
      .catch((e) => {
        throw new Error(
          `${e.message}: ${JSON.stringify(e.rejection)}\n${driverLog.join("\n")}`,
        );
      });

    expect(result.errors).toEqual([]);
    expect(result.status).toBe(6); // FINISHED
    expect(result.type).toBe("audio/mpeg");
    expect(result.entries).toBe(1);
    // Bounds wide enough for a loaded machine: the recorder counts what it was given.
    expect(result.durationSeconds).toBeGreaterThan(SECONDS - 0.5);
    expect(result.durationSeconds).toBeLessThan(SECONDS + 3);
    // Stored in whole milliseconds; the float seconds may round either side of a boundary.
    expect(Math.abs(result.durationMs - result.durationSeconds * 1000)).toBeLessThanOrEqual(1);

    const mp3 = Buffer.from(result.mp3, "base64");
    const frames = parseMp3Frames(mp3);
    expect(frames.length).toBeGreaterThan(0);
    expect(
      frames.every(
        (f) =>
          f.bitRateKbps === 16 &&
          f.mono &&
          f.sampleRate === 16000 &&
          f.version === 2,
      ),
    ).toBe(true);
    const mp3Path = join(work, "recording.mp3");
    writeFileSync(mp3Path, mp3);
    const decoded = decodeMp3(mp3Path);
    expect(decoded.sampleRate).toBe(16000);
    const seconds = decoded.samples.length / decoded.sampleRate;
    expect(seconds).toBeGreaterThan(result.durationSeconds - 0.3);
    expect(seconds).toBeLessThan(result.durationSeconds + 0.5);

    // The mock microphone plays a steady tone with a louder beep once a second: past the first
    // half second every tenth of a second carries sound, and the beeps stand out.
    const levels = tenthLevels(decoded.samples, decoded.sampleRate).slice(5);
    expect(Math.min(...levels)).toBeGreaterThan(0.03);
    const median = [...levels].sort((a, b) => a - b)[
      Math.floor(levels.length / 2)
    ];
    const beeps = levels.filter((level) => level > 2 * median).length;
    expect(beeps).toBeGreaterThanOrEqual(SECONDS - 2);
    expect(beeps).toBeLessThanOrEqual(2 * (SECONDS + 3));
  });
});

/** The RMS level of every tenth of a second. */
function tenthLevels(samples: Float32Array, rate: number): number[] {
  const size = Math.round(rate / 10);
  const out: number[] = [];
  for (let start = 0; start + size <= samples.length; start += size) {
    let sum = 0;
    for (let i = start; i < start + size; i++) sum += samples[i] * samples[i];
    out.push(Math.sqrt(sum / size));
  }
  return out;
}
