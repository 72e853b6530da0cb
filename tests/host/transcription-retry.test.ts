// A transcription that fails in the running app: the stand-in answers the upload with 500, cuts
// the connection while the recording is still being sent, or stops taking it and never answers.
// Each failure is named on the card with a retry; the retry sends the same stored recording again,
// counting the failed attempts, and the transcript arrives.
import type { ChildProcess } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";

import {
  exitStatus,
  hasButton,
  makeHostEnv,
  recordedSeconds,
  root,
  run,
  sleep,
  startHost,
  stopHost,
  waitUntil,
} from "./harness";
import { heardTheSentence, type PulseServer, speakingMicrophone } from "./pulse";
import { type ScreenSaver, startScreenSaver } from "./screensaver";
import {
  cloudOrigin,
  signInFromLoginScreen,
  startStandin,
  stopStandin,
  useCurlAsBrowser,
} from "./standin";
import type { WebDriverSession } from "./webdriver";

const listening = "[role=button][data-state]";
const shows = (text: string) =>
  `return document.body.innerText.includes(${JSON.stringify(text)})`;

interface LoggedRequest {
  headers: Record<string, string>;
  status: number;
  dropped: boolean;
  files: { name: string; filename: string; contentType: string }[];
}

const control = (path: string, body?: object) =>
  fetch(`${cloudOrigin}/__control/${path}`, {
    method: body ? "POST" : "GET",
    body: body && JSON.stringify(body),
  }).then(async (response) => {
    if (!response.ok)
      throw new Error(`${path}: ${response.status} ${await response.text()}`);
    return response.json() as Promise<Record<string, unknown>>;
  });

const transcriptionRequests = async () =>
  (await control("log?path=/v1/transcriptions")).requests as LoggedRequest[];

/** The desktop's screen saver, which the host asks to keep the display awake while recording. */
let screenSaver: ScreenSaver | undefined;
let standin: ChildProcess | undefined;

beforeAll(async () => {
  standin = await startStandin();
  screenSaver = await startScreenSaver();
  mkdirSync(join(root, "build/screenshots"), { recursive: true });
});
afterAll(async () => {
  screenSaver?.stop();
  await stopStandin(standin);
});
// Each case starts with the stand-in's scripts and logs cleared.
beforeEach(() => control("reset", { records: false }));

/**
 * An app with the speaking microphone, started and signed in to the stand-in by the first case
 * that asks for it, and kept for the cases after it, as a user meets them in one sitting.
 */
function runningApp(name: string, env: Record<string, string> = {}) {
  const h = makeHostEnv(name);
  Object.assign(h.env, env);
  let pulse: PulseServer | undefined;
  let session: WebDriverSession | undefined;
  beforeAll(async () => {
    pulse = await speakingMicrophone(
      h,
      "The patient has had a headache for three days. Her blood pressure is normal.",
    );
    useCurlAsBrowser(h);
  });
  afterAll(async () => {
    // The host has lived through every case it was given.
    const ended = exitStatus(h);
    await stopHost(h, session);
    await pulse?.stop();
    expect(ended).toBeUndefined();
  });
  return async () => {
    if (!session) {
      session = await startHost(h);
      await signInFromLoginScreen(session);
    }
    return session;
  };
}

/** From the quick reply to a recording of at least `seconds`, ended by a click on its button. */
async function recordFor(
  session: WebDriverSession,
  quickReply: string,
  seconds: number,
) {
  await session.waitFor(hasButton(quickReply), 30_000);
  await session.clickText(quickReply);
  await session.waitFor(
    `return document.querySelector("${listening}")?.dataset.state === "recording"`,
    30_000,
  );
  // The display is kept awake while the recording runs.
  await waitUntil(() => screenSaver!.held() === 1, 10_000);
  await session.waitFor(`return ${recordedSeconds(listening)} >= ${seconds}`, 40_000);
  await session.pointerClick(listening);
}

/** A page expression: how many transcripts the chat offers to open. */
const transcripts = `[...document.querySelectorAll("button")].filter((b) => b.textContent.trim() === "Open Transcription" && !b.disabled).length`;

/**
 * Waits for the case's transcript, one more than the chat held at its start; on a time-out the
 * error carries what the chat showed last.
 */
async function transcribed(session: WebDriverSession, before: number) {
  await session
    .waitFor(`return ${transcripts} > ${before}`, 90_000)
    .catch(async (e) => {
      const shown = await session
        .executeScript<string>("return document.body.innerText.slice(-400)")
        .catch(() => "(the page did not answer)");
      throw new Error(`${String(e)}\nthe chat ends with: ${shown}`);
    });
}

// The web view paints a moment after the page has changed.
const shot = (name: string) =>
  sleep(1500)
    .then(() =>
      run("import", ["-window", "root", join(root, "build/screenshots", name)]),
    )
    .catch(() => undefined);

type SignedIn = () => Promise<WebDriverSession>;

/**
 * A dictation whose upload fails as `answer` scripts it: named as a lost connection, and its retry
 * transcribed. `logged`: the attempts the stand-in has logged by the time the transcript shows.
 */
function dictationWhoseUploadFails(
  signedIn: SignedIn,
  name: string,
  answer: object,
  logged?: (string | boolean)[][],
) {
  it("names it as a lost connection, and its retry is transcribed", async () => {
    await control("script", {
      method: "POST",
      path: "/v1/transcriptions",
      answer,
    });
    const session = await signedIn();
    const before = await session.executeScript<number>(`return ${transcripts}`);

    await recordFor(session, "Dictation", 4);

    await session.waitFor(
      shows("No connection to the transcription service."),
      60_000,
    );
    await session.waitFor(hasButton("Retry Transcription"));
    expect(await session.executeScript(shows("No speech was detected."))).toBe(
      false,
    );
    await shot(`${name}-no-connection.png`);

    await session.clickText("Retry Transcription");
    await transcribed(session, before);
    await shot(`${name}-retried.png`);

    const requests = await transcriptionRequests();
    const answered = requests.filter((r) => r.status === 200);
    expect(answered.map((r) => r.headers["x-retry-count"])).toEqual(["1"]);
    if (logged) {
      expect(
        requests.map((r) => [r.headers["x-retry-count"], r.dropped]),
      ).toEqual(logged);
    }
  });
}

// The cases a user meets one after another in one sitting, in one app.
describe("one sitting in the running app", () => {
  const oneSitting = runningApp("transcription-retry");

  describe("a consultation whose upload fails in the running app", () => {
    it("names a 500 and a cut upload, each with a retry, and the second retry is transcribed", async () => {
      await control("script", {
        method: "POST",
        path: "/v1/transcriptions",
        answers: [{ status: 500 }, { drop: "upload" }],
      });
      const session = await oneSitting();
      const before = await session.executeScript<number>(
        `return ${transcripts}`,
      );

      await recordFor(session, "Consultation", 11);
      await session.waitFor(hasButton("Finish & Create Documents"));
      await session.clickText("Finish & Create Documents");

      await session.waitFor(shows("The transcription service failed."), 60_000);
      await session.waitFor(hasButton("Retry Transcription"));
      expect(
        await session.executeScript(shows("No speech was detected.")),
      ).toBe(false);
      await shot("transcription-service-failed.png");

      await session.clickText("Retry Transcription");
      await session.waitFor(
        shows("No connection to the transcription service."),
        60_000,
      );
      await session.waitFor(hasButton("Retry Transcription"));
      await shot("transcription-no-connection.png");

      await session.clickText("Retry Transcription");
      await transcribed(session, before);
      expect(
        await session.executeScript(
          shows("No connection to the transcription service."),
        ),
      ).toBe(false);
      await shot("transcription-retried.png");

      const requests = await transcriptionRequests();
      expect(
        requests.map((r) => [r.headers["x-retry-count"], r.status, r.dropped]),
      ).toEqual([
        ["0", 500, false],
        ["1", 499, true],
        ["2", 200, false],
      ]);
      // The recording as a form sends a blob: one part "audio" named "blob", with the blob's type.
      expect(requests[2].files).toEqual([
        {
          name: "audio",
          filename: "blob",
          contentType: "audio/mpeg",
          size: expect.any(Number),
        },
      ]);
      const { uploads } = (await control("uploads")) as {
        uploads: { transcript: string | null }[];
      };
      expect(uploads).toHaveLength(1);
      expect(uploads[0].transcript?.toLowerCase()).toMatch(heardTheSentence);
    });
  });

  describe("a dictation whose upload is cut in the running app", () =>
    dictationWhoseUploadFails(
      oneSitting,
      "dictation-retry",
      { drop: "upload" },
      [
        ["0", true],
        ["1", false],
      ],
    ));

  describe("a recording that cannot be stored in the running app", () => {
    it("says so on its card, and Retry stores it once there is room and it is transcribed", async () => {
      const session = await oneSitting();
      const before = await session.executeScript<number>(
        `return ${transcripts}`,
      );
      // The disk fills up: the page's next write of audio data fails as WebKit fails it.
      await session.executeScript(`
        const add = IDBObjectStore.prototype.add;
        let full = true;
        IDBObjectStore.prototype.add = function (...args) {
          if (full && this.name === "metadata") {
            full = false;
            throw new DOMException("The quota has been exceeded.", "QuotaExceededError");
          }
          return add.apply(this, args);
        };
        return true;`);

      await recordFor(session, "Dictation", 4);

      await session.waitFor(shows("Recording Not Saved"), 30_000);
      expect(
        await session.executeScript(
          shows("The disk is full. Free some space, then retry."),
        ),
      ).toBe(true);
      expect(await session.executeScript(shows("Processing..."))).toBe(false);
      // Nothing is captured while the recording waits: the display may sleep.
      await waitUntil(() => screenSaver!.held() === 0, 10_000).catch(() => {
        throw new Error(
          "the display is still kept awake while the recording waits",
        );
      });
      await shot("recording-not-saved.png");
      expect(await transcriptionRequests()).toHaveLength(0);

      await session.clickText("Retry", `${listening} button`);
      await transcribed(session, before);
      expect(await transcriptionRequests()).toHaveLength(1);
    });
  });
});

describe("a dictation whose upload stalls in the running app", () => {
  // The host gives up on an upload that moves no bytes either way for this long: a limit of this
  // app's own.
  const signedIn = runningApp("dictation-stall", {
    MARVEK_UPLOAD_STALL_MS: "3000",
  });
  // The stand-in reads the request's head, then takes no more of it and answers nothing; the
  // stalled attempt is logged only once the stand-in lets it go.
  dictationWhoseUploadFails(signedIn, "dictation-stall", {
    drop: "upload",
    delayMs: 15_000,
  });
});
