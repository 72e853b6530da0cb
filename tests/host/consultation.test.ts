// A consultation in the running app, from the chat to the stored recording: the microphone is a
// private PulseAudio source that hears a spoken sentence, WebKitGTK captures it, the page encodes
// it to MP3, the stand-in transcribes it, and the card's player plays the stored recording back.
// Along the way the recording is paused, resumed on another microphone and finished.
import type { ChildProcess } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { decodeMp3 } from "../../apps/app-native/src/audio/testing/audioFixtures";
import {
  hasButton,
  makeHostEnv,
  recordedSeconds,
  root,
  run,
  sleep,
  startHost,
  stopHost,
  waitUntil,
  xWindows,
} from "./harness";
import { heardTheSentence, microphones, type PulseServer, speakingMicrophone } from "./pulse";
import {
  cloudOrigin,
  signInFromLoginScreen,
  startStandin,
  stopStandin,
  useCurlAsBrowser,
} from "./standin";
import type { WebDriverSession } from "./webdriver";

const listening = "[role=button][data-state]";
const listeningButton = `document.querySelector("${listening}")`;

describe("a consultation recorded in the running app", () => {
  const h = makeHostEnv("consultation");
  let standin: ChildProcess | undefined;
  let pulse: PulseServer | undefined;
  let s: WebDriverSession | undefined;

  beforeAll(async () => {
    standin = await startStandin();
    await fetch(`${cloudOrigin}/__control/reset`, {
      method: "POST",
      body: "{}",
    });
    useCurlAsBrowser(h);
    // The real capture path, not WebKit's mock devices.
    pulse = await speakingMicrophone(
      h,
      "The patient has had a headache for three days. Her blood pressure is normal.",
    );
  });
  afterAll(async () => {
    await stopHost(h, s);
    await pulse?.stop();
    await stopStandin(standin);
  });

  it("records, pauses, resumes on another microphone, finishes and plays back", async () => {
    s = await startHost(h);
    await signInFromLoginScreen(s);
    const session = s;
    const state = () =>
      session.executeScript<string | null>(
        `return ${listeningButton}?.dataset.state ?? null`,
      );
    const shot = (name: string) =>
      run("import", [
        "-window",
        "root",
        join(root, "build/screenshots", name),
      ]).catch(() => undefined);
    mkdirSync(join(root, "build/screenshots"), { recursive: true });

    // The quick reply is the user's first gesture; the recording starts by itself once the
    // microphone is granted.
    await session.waitFor(hasButton("Consultation"), 30_000);
    await session.clickText("Consultation");
    await session.waitFor(
      `return ${listeningButton}?.dataset.state === "recording"`,
      30_000,
    );
    expect(
      await session.executeScript(`return ${listeningButton}.textContent`),
    ).toContain("Stop Listening");
    await session.waitFor(`return ${recordedSeconds()} >= 4`, 30_000);
    await shot("consultation-recording.png");

    // Pause.
    await session.pointerClick(listening);
    await session.waitFor(`return ${listeningButton}.dataset.state === "idle"`);
    expect(
      await session.executeScript(`return ${listeningButton}.textContent`),
    ).toContain("Continue Listening");
    const paused = await session.executeScript<number>(
      `return ${recordedSeconds()}`,
    );
    await sleep(2000);
    expect(
      await session.executeScript<number>(`return ${recordedSeconds()}`),
    ).toBe(paused);

    // Another microphone, then resume.
    await session.pointerClick(`${listening} [role=combobox]`);
    await session.waitFor(
      `return document.querySelectorAll("[role=option]").length >= 2`,
    );
    await session.clickText(microphones[1], "[role=option]");
    await session.waitFor(
      `return document.querySelectorAll("[role=option]").length === 0 &&
        document.querySelector("${listening} [role=combobox]")?.textContent.includes(${JSON.stringify(microphones[1])})`,
    );
    await session.pointerClick(listening);
    await shot("consultation-resumed.png");
    await session.waitFor(
      `return ${listeningButton}.dataset.state === "recording"`,
    );
    await session.waitFor(`return ${recordedSeconds()} >= ${paused + 8}`, 30_000);
    await session.pointerClick(listening);
    await session.waitFor(`return ${listeningButton}.dataset.state === "idle"`);

    // Finish: the recording is stored and transcribed, and the summary starts.
    await session.waitFor(hasButton("Finish & Create Documents"));
    await session.executeScript(
      `window.__errs = []; for (const k of ["error", "warn"]) { const o = console[k]; console[k] = (...a) => { window.__errs.push(a.map((x) => x instanceof Error ? x.stack + " cause: " + JSON.stringify(x.cause) + String(x.cause) : typeof x === "object" ? JSON.stringify(x) : String(x)).join(" ")); o.apply(console, a); }; } return true;`,
    );
    await session.clickText("Finish & Create Documents");
    await session
      .waitFor(hasButton("Open Transcription"), 90_000)
      .catch(async (e) => {
        await shot("consultation-failure.png");
        throw new Error(
          `${String(e)}\n${await session.executeScript<string>("return window.__errs.join('\\n')")}`,
        );
      });
    await session.waitFor(
      `return document.body.innerText.includes("Open Summary") || document.body.innerText.includes("Generating Summary...")`,
    );
    await shot("consultation-finished.png");

    const uploads = (await (
      await fetch(`${cloudOrigin}/__control/uploads`)
    ).json()) as {
      uploads: { transcript: string | null }[];
    };
    expect(uploads.uploads).toHaveLength(1);
    expect(uploads.uploads[0].transcript?.toLowerCase()).toMatch(heardTheSentence);

    // The stored recording is the one the service transcribed, and it plays.
    const stored = await session.evaluate<{
      base64: string;
      type: string;
      durationMs: number;
    }>(`(async () => {
      const db = await new Promise((ok, fail) => { const r = indexedDB.open("AudioStorage"); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
      const all = (store) => new Promise((ok) => { const r = db.transaction(store).objectStore(store).getAll(); r.onsuccess = () => ok(r.result); });
      const [meta] = await all("metadata"); const [data] = await all("data");
      const bytes = new Uint8Array(await data.data.arrayBuffer()); let text = "";
      for (const b of bytes) text += String.fromCharCode(b);
      return { base64: btoa(text), type: data.data.type, durationMs: meta.durationMs };
    })()`);
    expect(stored.type).toBe("audio/mpeg");
    const uploaded = Buffer.from(
      await (await fetch(`${cloudOrigin}/__control/audio`)).arrayBuffer(),
    );
    const mp3 = Buffer.from(stored.base64, "base64");
    expect(mp3.equals(uploaded)).toBe(true);
    const mp3Path = join(h.dir, "stored.mp3");
    writeFileSync(mp3Path, mp3);
    const decoded = decodeMp3(mp3Path);
    const seconds = decoded.samples.length / decoded.sampleRate;
    expect(Math.abs(seconds - stored.durationMs / 1000)).toBeLessThan(0.5);
    expect(seconds).toBeGreaterThanOrEqual(12);

    pulse!.quiet();
    await session.clickText("Play");
    // Playing: the button offers "Pause" and the seek track moves on past the first second.
    await session.waitFor(
      `return !!document.querySelector('button[aria-label="Pause"]') &&
        Number(document.querySelector('input[aria-label="Seek"]')?.value) > 1`,
      20_000,
    );
    await shot("consultation-playing.png");

    // The transcript opens in the documents screen beside the chat, in the widened window.
    await session.clickText("Open Transcription");
    await session.waitFor(
      `return location.pathname.endsWith("/documents/consultation:transcript")`,
    );
    await session.waitFor(
      `return [...document.querySelectorAll("[contenteditable]")].some((e) => /headache/i.test(e.textContent))`,
      20_000,
    );
    await waitUntil(
      async () =>
        (await xWindows()).some((w) => w.viewable && w.width === 1000),
      10_000,
    );
    await sleep(500);
    await shot("consultation-transcript.png");
  });
});
