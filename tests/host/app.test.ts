// The real host under Xvfb: start-up order, windows, the page's bridge to
// the host, links handed over by a second start, the log file, and the exit.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, type Server, type Socket } from "node:net";
import { machine, release } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  dropFiles,
  exitStatus,
  makeHostEnv,
  run,
  secondInstance,
  startHost,
  stopHost,
  waitUntil,
  xWindows,
} from "./harness";
import type { WebDriverSession } from "./webdriver";

const invoke = (cmd: string, args: object = {}) =>
  `window.__NIMBO__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`;

const secretsOpenToOthers = JSON.stringify({
  "auth:token": JSON.stringify({ access_token: "access-4711", refresh_token: "refresh-4711", expires_at: 1 }),
});

describe("the host", () => {
  const h = makeHostEnv("host");
  const recordings = join(h.env.XDG_DATA_HOME, "ai.marvek.brelo", "recordings");
  let s: WebDriverSession;
  let startedAt = 0;

  beforeAll(async () => {
    mkdirSync(join(recordings, "old"), { recursive: true });
    writeFileSync(join(recordings, "old", "a.mp3"), "x");
    // A token record that other users could read: the page's first read of
    // the session refuses it.
    writeFileSync(join(h.env.XDG_DATA_HOME, "ai.marvek.brelo", "secrets.json"), secretsOpenToOthers, { mode: 0o644 });
    startedAt = Date.now();
    s = await startHost(h);
  });
  afterAll(async () => {
    await stopHost(h, s);
  });

  it("shows the centred splash first, then the side panel in its place after 4.5 s", async () => {
    const hiddenAtFirst = await s.evaluate<boolean>(invoke("plugin:window|is_visible"));
    if (Date.now() - startedAt < 4000) expect(hiddenAtFirst).toBe(false);
    expect(await s.evaluate(invoke("plugin:window|inner_size"))).toEqual({ width: 390, height: 600 });
    if (Date.now() - startedAt < 4000) {
      const shown = (await xWindows()).filter((w) => w.viewable);
      expect(shown).toEqual([expect.objectContaining({ width: 800, height: 444, x: 560, y: 318 })]);
    }
    expect(existsSync(recordings)).toBe(false);

    await waitUntil(() => s.evaluate<boolean>(invoke("plugin:window|is_visible")), 15_000);
    expect(Date.now() - startedAt).toBeGreaterThanOrEqual(4500);
    const shown = await waitUntil(async () => {
      const w = (await xWindows()).filter((x) => x.viewable);
      return w.length === 1 ? w : undefined;
    });
    expect(shown[0]).toMatchObject({ width: 390, height: 600 });
  });

  it("serves the splash window a document of its own with the drawing already in it", async () => {
    const page = (path: string) =>
      s.executeScript<string>(`return fetch(${JSON.stringify(path)}).then((r) => r.text())`);
    const splash = await page("/splash");
    expect(splash.match(/<circle /g)).toHaveLength(12);
    expect(splash).toContain('<svg class="');
    // The version line's row is empty until the host names the version.
    expect(splash).toMatch(/data-splash-version=""><\/div>/);
    // The main window's document stays empty until its scripts render.
    expect(await page("/")).toContain('<div id="root"></div>');
  });

  it("answers the page's calls with values and the framework's error texts", async () => {
    expect(await s.evaluate(invoke("plugin:app|name"))).toBe("MARVEK");
    expect(await s.evaluate(invoke("plugin:app|version"))).toBe("1.3.1");
    // Monitoring's "os": the machine the host really runs on.
    expect(await s.evaluate(invoke("plugin:app|os"))).toEqual({
      arch: machine(),
      platform: { name: "linux", version: release(), type: "Linux" },
      family: "unix",
    });
    const rejection = async (expr: string) => {
      try {
        await s.evaluate(expr);
      } catch (e) {
        return (e as { rejection: unknown }).rejection;
      }
      throw new Error(`${expr} did not fail`);
    };
    expect(await rejection(invoke("Transcribe_audio_file"))).toBe("command Transcribe_audio_file not found");
    expect(await rejection(invoke("transcribe_audio_file", { accessToken: "t" }))).toBe(
      "invalid args `filePath` for command `transcribe_audio_file`: command transcribe_audio_file missing required key filePath",
    );
    expect(
      await rejection(invoke("plugin:http|fetch", { url: "https://example.org/", method: "GET", headers: {}, body: null })),
    ).toBe("url not allowed on the configured scope: https://example.org/");
  });

  it("hands a second start's link to the page as events, keeping launches until the page opens its inbox", async () => {
    await s.executeScript(
      "window.__events = []; for (const e of ['deeplink:received', 'auth:success']) window.__NIMBO__.listen(e, (p) => window.__events.push([e, p]));",
    );
    const link = "brelo://launch?access_token=abc&patientId=1";
    // Nobody is signed in: the page has not opened the inbox, so the launch is kept.
    expect(await secondInstance(h, [link])).toBe(0);
    await s.waitFor("return window.__events.length >= 1");
    expect(await s.evaluate(invoke("open_link_inbox"))).toEqual([link]);
    expect(await s.evaluate(invoke("open_link_inbox"))).toEqual([]);
    expect(await secondInstance(h, [link])).toBe(0);
    await s.waitFor("return window.__events.length >= 3");
    expect(await secondInstance(h, [])).toBe(0);
    await s.waitFor("return window.__events.length >= 4");
    expect(await s.executeScript("return window.__events")).toEqual([
      ["deeplink:received", link],
      ["deeplink:received", link],
      ["auth:success", link],
      ["deeplink:received", ""],
    ]);
    await s.evaluate(invoke("close_link_inbox"));
    const log = readFileSync(h.logFile, "utf8");
    // eslint-disable-next-line no-control-regex
    expect(log).toMatch(/^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[app::protocol\]\[\x1b\[37mINFO\x1b\[0m\] Deep link received$/m);
    expect(log).not.toContain("abc");
  });

  it("logs a refused secrets file without its contents, and shows the login screen", async () => {
    await s.waitFor(`return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Login")`);
    const log = await waitUntil(() => {
      const text = readFileSync(h.logFile, "utf8");
      return text.includes("secrets: secrets file") && text;
    });
    expect(log).toMatch(/\[nimbo\]\[\x1b\[33mWARN\x1b\[0m\] secrets: secrets file .*secrets\.json is open to other users \(mode 0644\); refused$/m);
    expect(log).not.toContain("refresh-4711");
  });

  it("holds a close of the side panel and asks the page instead", async () => {
    await s.executeScript(
      "window.__closeAsked = 0; window.__NIMBO__.listen('nimbo://close-requested', () => window.__closeAsked++);",
    );
    // The same close request the window manager makes (Alt+F4).
    await s.evaluate(invoke("plugin:window|close"));
    await s.waitFor("return window.__closeAsked === 1");
    expect(await s.evaluate(invoke("plugin:window|is_visible"))).toBe(true);
    expect(exitStatus(h)).toBeUndefined();
  });

  it("ends a request at the host when the page aborts it", async () => {
    // A server that takes the request and never answers: it sees the host close the connection.
    const sockets: Socket[] = [];
    const ended: boolean[] = [];
    const silent: Server = createServer((socket) => {
      const index = sockets.push(socket) - 1;
      ended[index] = false;
      socket.on("close", () => (ended[index] = true));
      socket.resume();
    });
    await new Promise<void>((resolve, reject) => {
      silent.once("error", reject);
      silent.listen(6060, "127.0.0.1", () => resolve());
    });
    try {
      const request = { url: "http://localhost:6060/v1/health", method: "GET", headers: {}, body: null, requestId: "r-abort" };
      await s.executeScript(
        `window.__fetched = ${invoke("plugin:http|fetch", request)}.then(() => "answered", (e) => String(e)); return true;`,
      );
      await waitUntil(() => sockets.length > 0, 10_000);
      expect(ended[0]).toBe(false);
      await s.evaluate(invoke("plugin:http|abort", { requestId: "r-abort" }));
      await waitUntil(() => ended[0], 10_000);
      expect(await s.evaluate("window.__fetched")).toBe("the request was aborted");
    } finally {
      for (const socket of sockets) socket.destroy();
      silent.close();
    }
  });

  it("ends with 0 as soon as the side panel is destroyed, even while a command waits", async () => {
    // A server that takes the upload and never answers keeps the command busy.
    const sockets: Socket[] = [];
    const stalled: Server = createServer((socket) => {
      sockets.push(socket);
      socket.resume();
    });
    const listening = await new Promise<boolean>((resolve) => {
      stalled.once("error", () => resolve(false));
      stalled.listen(6060, "127.0.0.1", () => resolve(true));
    });
    const audio = join(h.dir, "a.mp3");
    writeFileSync(audio, Buffer.alloc(1024));
    // The close before left the page's question open over the panel, and a
    // modal dialog takes no drop: the user answers it first.
    await run("xdotool", ["key", "Escape"]);
    await waitUntil(() =>
      run("xdotool", ["search", "--onlyvisible", "--name", "^Quit MARVEK$"]).then(
        () => false,
        () => true,
      ),
    );
    // The host reads only a file the user gave it: dropped on the side panel.
    const panel = await waitUntil(async () => (await xWindows()).find((w) => w.viewable && w.width === 390));
    await dropFiles([audio], panel);
    if (listening) {
      await s.executeScript(
        `${invoke("transcribe_audio_file", { accessToken: "t", filePath: audio, endpoint: "http://localhost:6060/v1/transcriptions" })}.catch(() => {}); return true;`,
      );
      await waitUntil(() => sockets.length > 0, 10_000);
    }
    await s.executeScript(`${invoke("plugin:window|destroy")}.catch(() => {}); return true;`).catch(() => {});
    expect(await waitUntil(() => exitStatus(h) !== undefined && { status: exitStatus(h) }, 10_000)).toEqual({
      status: 0,
    });
    for (const socket of sockets) socket.destroy();
    stalled.close();
  });
});
