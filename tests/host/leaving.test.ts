// Leaving the running app while something is recorded: signing out from the user menu asks
// first, then keeps the recording and gives the microphone back (PulseAudio, which the host
// captures from, is asked for the host's capture streams); the menu's Quit key asks the same
// question as the title bar's Quit.
import type { ChildProcess } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  exitStatus,
  hasButton,
  makeHostEnv,
  recordedSeconds,
  run,
  sleep,
  startHost,
  stopHost,
  waitUntil,
  xWindows,
} from "./harness";
import { captureStreams, listeningButton, type PulseServer, speakingMicrophone } from "./pulse";
import { cloudOrigin, signInFromLoginScreen, startStandin, stopStandin, useCurlAsBrowser } from "./standin";
import type { WebDriverSession } from "./webdriver";

/** The X windows of the host's native dialogs whose title is `title`. */
async function dialogs(title: string): Promise<string[]> {
  try {
    return (await run("xdotool", ["search", "--name", `^${title}$`])).stdout.split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

/** Answers the host's confirmation titled `title`: Return takes "Ok", Escape "Cancel". */
async function answer(title: string, key: "Return" | "Escape"): Promise<void> {
  const [id] = await waitUntil(async () => {
    const found = await dialogs(title);
    return found.length > 0 ? found : undefined;
  }, 20_000);
  await run("xdotool", ["windowactivate", "--sync", id]);
  await run("xdotool", ["key", "--clearmodifiers", key]);
  await waitUntil(async () => (await dialogs(title)).length === 0, 10_000);
}

describe("signing out while recording", () => {
  const h = makeHostEnv("signout");
  let standin: ChildProcess | undefined;
  let pulse: PulseServer | undefined;
  let s: WebDriverSession | undefined;

  beforeAll(async () => {
    standin = await startStandin();
    await fetch(`${cloudOrigin}/__control/reset`, { method: "POST", body: "{}" });
    pulse = await speakingMicrophone(h, "Her blood pressure is normal.");
    useCurlAsBrowser(h);
  });
  afterAll(async () => {
    await stopHost(h, s);
    await pulse?.stop();
    await stopStandin(standin);
  });

  it("asks, then keeps the recording and releases the capture stream", async () => {
    s = await startHost(h);
    const session = s;
    const streams = () => captureStreams(pulse!);
    const signOutFromMenu = async () => {
      await session.pointerClick("[aria-haspopup=menu]");
      await session.waitFor(`return !!document.querySelector("[role=menu]")`);
      await session.clickText("Sign out", "[role=menuitem]");
    };

    await signInFromLoginScreen(session);
    await session.waitFor(hasButton("Consultation"), 30_000);
    await session.clickText("Consultation");
    await session.waitFor(`return ${listeningButton}?.dataset.state === "recording"`, 30_000);
    // Three seconds on the recording's own clock, which starts once the audio runs.
    await session.waitFor(`return ${recordedSeconds()} >= 3`, 30_000);
    expect(await streams()).toBeGreaterThan(0);

    // Declined: nothing changes, the recording goes on.
    await signOutFromMenu();
    await answer("Sign out of MARVEK", "Escape");
    expect(await session.executeScript(`return location.pathname`)).toBe("/chat");
    expect(await session.executeScript(`return ${listeningButton}?.dataset.state`)).toBe("recording");

    // Confirmed: the recording is stored, the microphone let go, and the user signed out.
    await signOutFromMenu();
    await answer("Sign out of MARVEK", "Return");
    await session.waitFor(`return location.pathname === "/login"`, 20_000);
    await waitUntil(async () => (await streams()) === 0, 10_000);

    const stored = await session.evaluate<number[]>(`(async () => {
      const db = await new Promise((ok, fail) => { const r = indexedDB.open("AudioStorage"); r.onsuccess = () => ok(r.result); r.onerror = () => fail(r.error); });
      return await new Promise((ok) => { const r = db.transaction("metadata").objectStore("metadata").getAll(); r.onsuccess = () => ok(r.result.map((m) => m.durationMs)); });
    })()`);
    expect(stored).toHaveLength(1);
    expect(stored[0]).toBeGreaterThanOrEqual(3000);
  });
});

describe("the menu's Quit", () => {
  const h = makeHostEnv("quit");
  let s: WebDriverSession | undefined;
  afterAll(async () => {
    await stopHost(h, s);
  });

  it("asks the page's Quit question: declined it stays, confirmed it ends with 0", async () => {
    s = await startHost(h);
    const main = await waitUntil(async () => {
      const shown = (await xWindows()).filter((w) => w.viewable);
      return shown.length === 1 && shown[0].width === 390 ? shown[0] : undefined;
    }, 20_000);
    // The page listens once the application has rendered.
    await s.waitFor(`return location.pathname === "/login"`);
    const quitKey = async () => {
      await run("xdotool", ["windowactivate", "--sync", main.id]);
      await run("xdotool", ["key", "--clearmodifiers", "ctrl+q"]);
    };

    await quitKey();
    await answer("Quit MARVEK", "Escape");
    await sleep(1000);
    expect(exitStatus(h)).toBeUndefined();

    await quitKey();
    await answer("Quit MARVEK", "Return");
    expect(await waitUntil(() => exitStatus(h) !== undefined && { status: exitStatus(h) }, 10_000)).toEqual({
      status: 0,
    });
  });
});
