// The running app at the side panel's width (390 px) and in the widened window (1000 px): no
// control is outside the window, cut, or covered where a click would land. Driven through what
// a user meets: a long name in the title bar with an update on offer, a dictation and its toast,
// a consultation's summary with its feedback prompt, and a microphone that cannot be opened.
import type { ChildProcess } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  makeHostEnv,
  recordWhenAsked,
  root,
  run,
  sleep,
  startHost,
  stopHost,
  waitUntil,
  xWindows,
} from "./harness";
import { layoutProblems, type LayoutProblem } from "./layout";
import {
  cloudOrigin,
  signInFromLoginScreen,
  startStandin,
  stopStandin,
  useCurlAsBrowser,
} from "./standin";
import type { WebDriverSession } from "./webdriver";

const listening = "[role=button][data-state]";
const hasButton = (text: string) =>
  `return [...document.querySelectorAll("button, a")].some((b) => b.textContent.trim() === ${JSON.stringify(text)})`;
const pageHas = (text: string) =>
  `return document.body.innerText.includes(${JSON.stringify(text)})`;

// 52 characters as the title bar shows it: the two names.
const firstName = "Maximiliana-Josephine";
const lastName = "Featherstonehaugh-Wolstenholme";

async function control(
  path: string,
  body: unknown,
  method = "POST",
): Promise<void> {
  const res = await fetch(`${cloudOrigin}/__control/${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
}

async function shot(name: string): Promise<void> {
  mkdirSync(join(root, "build/screenshots"), { recursive: true });
  await run("import", [
    "-window",
    "root",
    join(root, "build/screenshots", name),
  ]);
}

/**
 * Opens a dialog through the page's query, as the user menu does, and reads its sheet: the edge
 * it came from, its inner space and its column's height. The page behind it is inert meanwhile.
 */
async function openDialog(s: WebDriverSession, key: string) {
  await s.executeScript(
    `const url = new URL(location.href); url.searchParams.set("dialog", ${JSON.stringify(key)});
     history.pushState(history.state, "", url); dispatchEvent(new PopStateEvent("popstate", { state: history.state })); return true;`,
  );
  await s.waitFor(
    `return !!document.querySelector('[data-dialog="${key}"][data-state="open"]')`,
  );
  await sleep(600); // the slide
  return s.executeScript<{
    position: string;
    padding: string;
    column: number;
    window: number;
  }>(
    `const sheet = document.querySelector('[data-dialog="${key}"]');
     return { position: sheet.dataset.position, padding: getComputedStyle(sheet).paddingTop,
       column: sheet.firstElementChild.getBoundingClientRect().height, window: innerHeight };`,
  );
}

async function windowWidth(width: number): Promise<void> {
  await waitUntil(
    async () => (await xWindows()).some((w) => w.viewable && w.width === width),
    15_000,
  );
}

describe("layout of the running app", () => {
  let standin: ChildProcess | undefined;

  beforeAll(async () => {
    standin = await startStandin();
    await control("reset", { tokens: true });
    const state = (await (
      await fetch(`${cloudOrigin}/__control/state`)
    ).json()) as {
      user: { profile: Record<string, unknown> };
    };
    await control(
      "state",
      { user: { profile: { ...state.user.profile, firstName, lastName } } },
      "PATCH",
    );
    // Speech the stand-in would hear in WebKit's mock tone: a transcript of its own.
    await control("script", {
      method: "POST",
      path: "/v1/transcriptions",
      persist: true,
      answer: {
        status: 200,
        body: {
          id: "6c7f0a52-3d8e-4f0b-9a51-0d2c1e7b9f10",
          transcript:
            "The patient has had a headache for three days. Her blood pressure is normal.",
          audioLength: 4,
          wordCount: 15,
          totalTranscriptionTime: 900,
          languages: ["en"],
          primaryLanguage: "en",
        },
      },
    });
  });
  afterAll(async () => {
    await control("reset", {}).catch(() => undefined);
    await stopStandin(standin);
  });

  describe("with a working microphone", () => {
    const h = makeHostEnv("layout");
    let s: WebDriverSession | undefined;
    const problems = () => s!.executeScript<LayoutProblem[]>(layoutProblems);

    beforeAll(() => useCurlAsBrowser(h));
    afterAll(() => stopHost(h, s));

    it("keeps the side panel at 390 px with a long name and an update on offer", async () => {
      s = await startHost(h);
      await signInFromLoginScreen(s);
      await s.waitFor(hasButton("Update Available"), 30_000);
      await s.waitFor(pageHas(`${firstName} ${lastName}`));
      await windowWidth(390);
      await sleep(500);
      await shot("layout-long-name.png");
      expect(
        await s.executeScript("return document.documentElement.scrollWidth"),
      ).toBeLessThanOrEqual(390);
      expect(await problems()).toEqual([]);
    });

    it("leaves Open Transcription free while the dictation's toast shows", async () => {
      const session = s!;
      await session.clickText("Dictation");
      await recordWhenAsked(session, listening);
      await sleep(2500);
      await session.pointerClick(listening);
      await session.waitFor(pageHas("Dictation copied to clipboard!"), 60_000);
      await session.waitFor(hasButton("Open Transcription"));
      await sleep(400);
      await shot("layout-dictation-toast.png");
      expect(await problems()).toEqual([]);
    });

    it("keeps the summary's feedback prompt off the screen's buttons in the widened window", async () => {
      const session = s!;
      await session.clickText("Consultation");
      // A consultation can be finished after ten seconds.
      const recording = `${listening}[data-state="recording"]`;
      await recordWhenAsked(session, listening);
      await sleep(11_000);
      await session.pointerClick(recording);
      await session
        .waitFor(hasButton("Finish & Create Documents"))
        .catch(async (e: unknown) => {
          await shot("layout-consultation-failure.png");
          throw e;
        });
      await session.clickText("Finish & Create Documents");
      await session.waitFor(hasButton("Open Summary"), 90_000);
      expect(await problems()).toEqual([]);
      await session.clickText("Open Summary");
      await windowWidth(1000);
      await session.waitFor(pageHas("Was this output useful?"), 30_000);
      await sleep(500);
      await shot("layout-feedback-prompt.png");
      expect(await problems()).toEqual([]);

      // The document's text can be selected, in the editable summary and the read-only
      // transcript alike; headings are body-sized in grey 12 inside 24/48/64 px of space.
      const editor = () =>
        session.executeScript<Record<string, string>>(
          `const pm = document.querySelector(".ProseMirror"), h = pm.querySelector("h1, h2, h3, h4, h5, h6");
           const probe = document.createElement("span"); probe.style.color = "var(--gray-12)"; pm.append(probe);
           const grey12 = getComputedStyle(probe).color; probe.remove();
           const box = getComputedStyle(pm.parentElement);
           return { select: getComputedStyle(pm).webkitUserSelect, editable: pm.contentEditable,
             heading: h ? getComputedStyle(h).fontSize + " " + (getComputedStyle(h).color === grey12) : "none",
             body: getComputedStyle(pm).fontSize,
             space: [box.paddingTop, box.paddingRight, box.paddingBottom, box.paddingLeft].join(" ") };`,
        );
      const summary = await editor();
      expect(summary).toMatchObject({
        select: "text",
        editable: "true",
        heading: `${summary.body} true`,
        space: "24px 48px 64px 48px",
      });
      await session.pointerClick("[role=tablist] [role=tab]:first-of-type"); // the transcript
      await session.waitFor(
        `return document.querySelector(".ProseMirror")?.contentEditable === "false"`,
      );
      expect(await editor()).toMatchObject({
        select: "text",
        editable: "false",
      });

      // The dialogs' sheet from the left in the widened window: size 2, a column of
      // min(85 %, 520 px).
      const sheet = await openDialog(session, "settings");
      expect(sheet).toMatchObject({ position: "left", padding: "16px" });
      expect(sheet.column).toBeCloseTo(Math.min(0.85 * sheet.window, 520), 0);
      expect(await problems()).toEqual([]);
    });
  });

  describe("with a microphone that cannot be opened", () => {
    const h = makeHostEnv("layout-denied");
    let s: WebDriverSession | undefined;

    beforeAll(() => {
      // No mock devices and no sound server: capture fails as a refused permission does.
      delete h.env.NIMBO_MOCK_CAPTURE;
      Object.assign(h.env, { PULSE_SERVER: join(h.dir, "no-pulse") });
      useCurlAsBrowser(h);
    });
    afterAll(() => stopHost(h, s));

    it("shows Microphone Access Denied whole, its buttons inside the card", async () => {
      s = await startHost(h);
      await signInFromLoginScreen(s);
      await s.clickText("Consultation");
      await s.waitFor(
        `return document.querySelector("${listening}")?.dataset.state === "error"`,
        30_000,
      );
      await s.waitFor(pageHas("Microphone Access Denied"));
      await sleep(500);
      await shot("layout-microphone-denied.png");
      expect(await s.executeScript<LayoutProblem[]>(layoutProblems)).toEqual(
        [],
      );

      // The same sheet from the bottom at 390 px.
      const sheet = await openDialog(s, "settings");
      expect(sheet).toMatchObject({ position: "bottom", padding: "16px" });
      expect(sheet.column).toBeCloseTo(Math.min(0.85 * sheet.window, 520), 0);
      await shot("layout-dialog-bottom.png");
      expect(await s.executeScript<LayoutProblem[]>(layoutProblems)).toEqual(
        [],
      );
    });
  });
});
