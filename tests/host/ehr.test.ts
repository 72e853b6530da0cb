// EHR launches in the running app against the stand-ins: a launch link given as the start-up
// argument starts its patient's consultation once the user has signed in, and again after a
// restart that restores the session; a note is filed to the patient of the launch that started
// its consultation, with that launch's token, even after a later launch for another patient.
import type { ChildProcess } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  buttonClickable,
  hasButton,
  makeHostEnv,
  recordedSeconds,
  root,
  run,
  secondInstance,
  startHost,
  stopHost,
  waitUntil,
  xWindows,
} from "./harness";
import { type PulseServer, speakingMicrophone } from "./pulse";
import {
  cloudOrigin,
  signInFromLoginScreen,
  startStandin,
  stopStandin,
  useCurlAsBrowser,
} from "./standin";
import type { WebDriverSession } from "./webdriver";

interface Launch {
  access_token: string;
  link: string;
}

async function mintLaunch(
  patientId: string,
  firstName: string,
  lastName: string,
): Promise<Launch> {
  const answer = await fetch(`${cloudOrigin}/__control/ehr-launch`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({
      patientId,
      firstName,
      lastName,
      dob: "31/01/1970",
      encounter: `enc-${patientId}`,
    }),
  });
  return (await answer.json()) as Launch;
}

const countText = (text: string) =>
  `return document.body.innerText.split(${JSON.stringify(text)}).length - 1`;
const listening = "[role=button][data-state]";

/** The driver's own click: it refuses, rather than misses, a button that something lies over. */
async function clickButton(
  session: WebDriverSession,
  text: string,
): Promise<void> {
  await session.executeScript(
    `document.querySelectorAll("[data-click-target]").forEach((e) => e.removeAttribute("data-click-target"));
     [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0])
       ?.setAttribute("data-click-target", ""); return true;`,
    text,
  );
  await session.click("[data-click-target]");
}

describe("EHR launches in the running app", () => {
  const h = makeHostEnv("ehr");
  let standin: ChildProcess | undefined;
  let pulse: PulseServer | undefined;
  let s: WebDriverSession | undefined;
  const shot = (name: string) =>
    run("import", [
      "-window",
      "root",
      join(root, "build/screenshots", name),
    ]).catch(() => undefined);

  beforeAll(async () => {
    standin = await startStandin();
    await fetch(`${cloudOrigin}/__control/reset`, {
      method: "POST",
      body: "{}",
    });
    useCurlAsBrowser(h);
    pulse = await speakingMicrophone(
      h,
      "The patient has had a headache for three days.",
    );
    mkdirSync(join(root, "build/screenshots"), { recursive: true });
  });
  afterAll(async () => {
    await stopHost(h, s);
    await pulse?.stop();
    await stopStandin(standin);
  });

  it("starts a start-up launch's consultation after sign-in, and files its note to that launch's patient", async () => {
    const launchA = await mintLaunch("eA", "Ann", "Able");
    s = await startHost(h, [launchA.link]);
    const session = s;
    await signInFromLoginScreen(session);
    await session.waitFor(
      `return document.body.innerText.includes("Consultation: Ann Able")`,
      30_000,
    );
    expect(
      await session.executeScript(countText("Starting EPIC consultation")),
    ).toBe(1);
    await shot("ehr-startup-launch.png");

    // Ann's consultation starts by itself: at least 10 s, then paused and finished. With no
    // gesture in the page since sign-in the audio may wait for the clinician's first click, and
    // the button must say so rather than show a recording standing at 00:00:00. The clinician
    // looks at the patient context (open and close); that click lets the audio run.
    const firstState = await session.waitFor<string>(
      `const state = document.querySelector("${listening}")?.dataset.state; return state === "recording" || state === "waiting" ? state : null;`,
      30_000,
    );
    if (firstState === "waiting") {
      expect(await session.executeScript(`return document.body.innerText`)).toContain(
        "Click to Start Listening",
      );
    }
    await session.clickText("Consultation: Ann Able");
    await session.clickText("Add Patient Context");
    await session.waitFor(
      `return document.querySelector("${listening}")?.dataset.state === "recording"`,
      30_000,
    );
    await session.waitFor(`return ${recordedSeconds()} >= 11`, 60_000);
    await session.pointerClick(listening);
    await session.waitFor(
      `return document.querySelector("${listening}").dataset.state === "idle"`,
    );
    await session.waitFor(hasButton("Finish & Create Documents"));
    await session.clickText("Finish & Create Documents");

    // A launch for another patient arrives while Ann's documents are made.
    const launchB = await mintLaunch("eB", "Bob", "Baker");
    expect(await secondInstance(h, [launchB.link])).toBe(0);
    await session.waitFor(
      `return document.body.innerText.includes("Consultation: Bob Baker")`,
      30_000,
    );

    await session.waitFor(hasButton("Open Summary"), 120_000);
    await session.clickText("Open Summary");
    await session.waitFor(
      `return location.pathname.endsWith("/documents/consultation:summary")`,
    );
    await session.waitFor(hasButton("Approve & Write to record"), 30_000);
    expect(
      await session.executeScript(
        `return document.body.innerText.includes("Ann Able")`,
      ),
    ).toBe(true);
    // The documents screen widens the window; the feedback prompt lies over the bar until it is
    // answered, as a user would.
    await waitUntil(
      async () =>
        (await xWindows()).some((w) => w.viewable && w.width === 1000),
      15_000,
    );
    // The prompt slides in over the bar; a person clicks once it stands.
    await session.waitFor(buttonClickable("Dismiss"), 10_000);
    await clickButton(session, "Dismiss");
    await session.waitFor(
      `return !document.body.innerText.includes("Was this output useful?")`,
    );
    await session.executeScript(
      `window.__errs = []; const o = console.error; console.error = (...a) => { window.__errs.push(a.map(String).join(" ")); o.apply(console, a); }; return true;`,
    );
    await session.waitFor(buttonClickable("Approve & Write to record"), 10_000);
    await clickButton(session, "Approve & Write to record");
    await session
      .waitFor(
        `return document.body.innerText.includes("Saved to record")`,
        30_000,
      )
      .catch(async (e) => {
        await shot("ehr-note-failure.png");
        const seen = await session.executeScript<string>(
          "return window.__errs.join('\\n') + '\\n' + document.body.innerText",
        );
        throw new Error(`${String(e)}\n${seen}`);
      });
    await shot("ehr-note-saved.png");

    const records = (await (
      await fetch(`${cloudOrigin}/__control/records`)
    ).json()) as {
      notes: { patientId: string; ehrToken: string; encounter?: string }[];
    };
    expect(records.notes).toEqual([
      expect.objectContaining({
        patientId: "eA",
        ehrToken: launchA.access_token,
        encounter: "enc-eA",
      }),
    ]);
    // Recording, transcription and the summary take most of a minute on a quiet machine.
  }, 300_000);

  it("starts the consultation of a start-up launch after the session is restored", async () => {
    await stopHost(h, s);
    const launch = await mintLaunch("eC", "Cy", "Carter");
    s = await startHost(h, [launch.link]);
    await s.waitFor(`return location.pathname === "/chat"`, 30_000);
    await s.waitFor(
      `return document.body.innerText.includes("Consultation: Cy Carter")`,
      30_000,
    );
    // Handed over once: one consultation for the one link.
    await new Promise((r) => setTimeout(r, 2000));
    expect(await s.executeScript(countText("Starting EPIC consultation"))).toBe(
      1,
    );
    await shot("ehr-restored-launch.png");
  });
});
