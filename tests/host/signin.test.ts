// The whole sign-in road in the real host against the stand-ins: the login
// screen, the system browser (played by curl following the identity
// provider's redirect to the loopback listener), the signed-in side panel,
// the window widening for a document page, and a restart that restores the
// session from the protected store.
import type { ChildProcess } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { dropFiles, makeHostEnv, root, run, startHost, stopHost, waitUntil, xWindows } from "./harness";
import { cloudOrigin, signInFromLoginScreen, startStandin, stopStandin, useCurlAsBrowser } from "./standin";
import type { WebDriverSession } from "./webdriver";

const path = "return location.pathname";
const uploadCount = async () =>
  ((await (await fetch(`${cloudOrigin}/__control/log?path=/v1/transcriptions`)).json()) as { requests: unknown[] })
    .requests.length;
const sidePanel = () => waitUntil(async () => (await xWindows()).find((w) => w.viewable && w.width === 390), 10_000);
/** Drops a file on the side panel, waits for the chat's own upload of it, and gives the token record. */
async function dropAndWaitForUpload(session: WebDriverSession, file: string): Promise<{ access_token: string }> {
  const before = await uploadCount();
  await dropFiles([file], await sidePanel());
  await waitUntil(async () => (await uploadCount()) > before, 90_000);
  return JSON.parse(
    await session.evaluate<string>(`window.__NIMBO__.invoke("plugin:secrets|get", { key: "auth:token" })`),
  ) as { access_token: string };
}

describe("signing in through the stand-ins", () => {
  const h = makeHostEnv("signin");
  let standin: ChildProcess | undefined;
  let s: WebDriverSession | undefined;

  beforeAll(async () => {
    standin = await startStandin();
    // A made-up callback from another program comes first; the sign-in must wait for the real one.
    useCurlAsBrowser(h, { foreignCallbackFirst: true });
  });
  afterAll(async () => {
    await stopHost(h, s);
    await stopStandin(standin);
  });

  it("goes from the login screen to the signed-in side panel", async () => {
    s = await startHost(h);
    await signInFromLoginScreen(s);
    // The made-up callback was refused without ending the sign-in.
    expect(readFileSync(h.logFile, "utf8").match(/Suspected Man in the Middle attack!/g)).toHaveLength(1);
    // What a person sees: the screen once the side panel is up.
    await waitUntil(async () => {
      const shown = (await xWindows()).filter((w) => w.viewable);
      return shown.length === 1 && shown[0].width === 390;
    }, 15_000);
    mkdirSync(join(root, "build/screenshots"), { recursive: true });
    await run("import", ["-window", "root", join(root, "build/screenshots/host-signed-in.png")]);
  });

  it("widens the window for a document page and narrows it back", async () => {
    const session = s!;
    await waitUntil(() => session.evaluate<boolean>("window.__NIMBO__.invoke('plugin:window|is_visible')"), 15_000);
    const before = await waitUntil(async () => (await xWindows()).find((w) => w.viewable));
    const go = (to: string) =>
      session.executeScript(
        `history.pushState(history.state, "", ${JSON.stringify(to)}); dispatchEvent(new PopStateEvent("popstate", { state: history.state })); return true;`,
      );
    await go("/consultations/CST_x/documents/consultation:summary");
    const wide = await waitUntil(async () => (await xWindows()).find((w) => w.viewable && w.width === 1000), 10_000);
    // Docked left (far from the right edge): it grows to the right in place.
    expect(wide).toMatchObject({ x: before.x, y: before.y, width: 1000, height: before.height });
    await go("/chat");
    const narrow = await waitUntil(async () => (await xWindows()).find((w) => w.viewable && w.width === 390), 10_000);
    expect(narrow).toMatchObject({ x: before.x, y: before.y, height: before.height });
    expect(await session.executeScript(path)).toBe("/chat");
  });

  it("uploads an audio file from disk through the host and gets the stand-in's transcript", async () => {
    const session = s!;
    const wav = join(h.dir, "speech.wav");
    const mp3 = join(h.dir, "speech.mp3");
    await run("flite", ["-voice", "rms", "-t", "The patient reports a headache for three days.", "-o", wav]);
    await run("lame", ["--quiet", "-b", "16", "-m", "m", "--resample", "16", wav, mp3]);
    // The host reads only a file the user gave it: dropped on the side panel,
    // where the chat takes it and has it transcribed; that upload is over
    // before the one of this test starts.
    const record = await dropAndWaitForUpload(session, mp3);
    const answer = await session.evaluate<{ transcript: string; audioLength: number; wordCount: number }>(
      `window.__NIMBO__.invoke("transcribe_audio_file", ${JSON.stringify({
        accessToken: record.access_token,
        filePath: mp3,
        endpoint: "http://localhost:6060/v1/transcriptions",
        retryCount: 0,
      })})`,
    );
    expect(answer.transcript.toLowerCase()).toContain("headache");
    expect(answer.audioLength).toBeGreaterThan(0);
    const uploads = (await (await fetch(`${cloudOrigin}/__control/log?path=/v1/transcriptions`)).json()) as {
      requests: { headers: Record<string, string>; files: { name: string; filename: string }[] }[];
    };
    const last = uploads.requests.at(-1)!;
    expect(last.files).toEqual([expect.objectContaining({ name: "audio", filename: "speech.mp3" })]);
    expect(last.headers["x-retry-count"]).toBe("0");
  });

  it("reads no file the user did not give it and outlives hostile transcription answers", async () => {
    const session = s!;
    const given = join(h.dir, "given.mp3");
    writeFileSync(given, Buffer.alloc(2048));
    // The chat takes the drop and has the file transcribed at once; that
    // upload is over before the stand-in is scripted.
    const record = await dropAndWaitForUpload(session, given);
    const transcribe = async (filePath: string) => {
      const args = { accessToken: record.access_token, filePath, endpoint: "http://localhost:6060/v1/transcriptions" };
      try {
        await session.evaluate(`window.__NIMBO__.invoke("transcribe_audio_file", ${JSON.stringify(args)})`);
      } catch (e) {
        return (e as { rejection: unknown }).rejection;
      }
      throw new Error(`${filePath} was transcribed`);
    };

    const before = await uploadCount();
    expect(await transcribe("/etc/passwd")).toEqual({ message: "the file was not given to the app in this run" });
    expect(await uploadCount()).toBe(before);

    const answers: [string, string][] = [
      ["[".repeat(30_000) + "]".repeat(30_000), "error decoding response body: nested deeper than 64 levels"],
      ['{"audioLength":1e400}', "error decoding response body: number overflow parsing '1e400'"],
    ];
    for (const [body, message] of answers) {
      await fetch(`${cloudOrigin}/__control/script`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify({ method: "POST", path: "/v1/transcriptions", answer: { status: 200, body } }),
      });
      expect(await transcribe(given)).toEqual({ status: 500, message });
    }
    // Still the same host, answering.
    expect(await session.evaluate(`window.__NIMBO__.invoke("plugin:app|name")`)).toBe("MARVEK");
  });

  it("turns the title bar red when the service stops answering, and back after Try again", async () => {
    const session = s!;
    const script = (body: object) =>
      fetch(`${cloudOrigin}/__control/script`, {
        method: "POST",
        headers: { "content-type": "application/json" },
        body: JSON.stringify(body),
      });
    await script({ method: "GET", path: "/v1/health", answer: { status: 500, body: "down" }, persist: true });
    // Coming back online checks at once.
    await session.executeScript(`dispatchEvent(new Event("online")); return true;`);
    await session.waitFor(`return document.body.innerText.includes("Unable to reach API")`, 20_000);
    await run("import", ["-window", "root", join(root, "build/screenshots/host-unable-to-reach-api.png")]);

    await fetch(`${cloudOrigin}/__control/reset`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ records: false, tokens: false }),
    });
    const click = (text: string) =>
      session.executeScript(
        `const el = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)}); if (!el) return false; el.click(); return true;`,
      );
    await session.waitFor(
      `return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Unable to reach API")`,
    );
    expect(await click("Unable to reach API")).toBe(true);
    await session.waitFor(`return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Try again")`);
    expect(await click("Try again")).toBe(true);
    await session.waitFor(`return !document.body.innerText.includes("Unable to reach API")`, 20_000);
  });

  it("restores the session and the theme after a restart without a new sign-in", async () => {
    // The user menu's theme switch stores its choice under "theme".
    await s!.executeScript(`localStorage.setItem("theme", "dark"); return true;`);
    await stopHost(h, s);
    s = await startHost(h);
    await s.waitFor(`return location.pathname === "/chat"`, 30_000);
    expect(await s.executeScript(`return document.documentElement.classList.contains("dark")`)).toBe(true);
  });
});
