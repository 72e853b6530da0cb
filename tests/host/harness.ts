// Starting the real host for whole-program tests: a private user
// environment per test (runtime, data and config folders), the host under
// WebKitWebDriver, and a wrapper that records the host's exit status.
import { execFile, spawn } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { promisify } from "node:util";

import { WebDriverSession } from "./webdriver";

export const root = resolve(import.meta.dirname, "../..");
export const hostBinary =
  process.env.MARVEK_HOST ?? resolve(root, "build/marvek");
export const run = promisify(execFile);
export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export interface HostEnv {
  dir: string;
  env: Record<string, string>;
  exitFile: string;
  pidFile: string;
  logFile: string;
}

/** A fresh per-user environment, so tests never touch the real user's. */
export function makeHostEnv(name: string): HostEnv {
  const dir = mkdtempSync(join(tmpdir(), `marvek-${name}-`));
  const runtime = join(dir, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  const env = {
    XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: join(dir, "data"),
    XDG_CONFIG_HOME: join(dir, "config"),
    NIMBO_MOCK_CAPTURE: "1",
  };
  return {
    dir,
    env,
    exitFile: join(dir, "exit-status"),
    pidFile: join(dir, "host-pid"),
    logFile: join(dir, "data", "ai.marvek.brelo", "logs", "MARVEK.log"),
  };
}

/** A wrapper the driver starts in place of the host: it keeps the exit status. */
function wrapper(h: HostEnv): string {
  const path = join(h.dir, "host.sh");
  writeFileSync(
    path,
    `#!/bin/sh\n"${hostBinary}" "$@" &\necho $! > "${h.pidFile}"\nwait $!\necho $? > "${h.exitFile}"\n`,
  );
  chmodSync(path, 0o755);
  return path;
}

export async function startHost(
  h: HostEnv,
  args: string[] = [],
): Promise<WebDriverSession> {
  if (!existsSync(hostBinary))
    throw new Error(`no host at ${hostBinary}: run make build`);
  const session = await WebDriverSession.start({
    binary: wrapper(h),
    args,
    env: h.env,
  });
  await session.waitFor(
    "return document.readyState === 'complete' && !!window.__NIMBO__",
  );
  return session;
}

/**
 * Ends the session and makes sure the host is gone: the driver stops the
 * wrapper, which does not pass that on to the host.
 */
export async function stopHost(
  h: HostEnv,
  session: WebDriverSession | undefined,
): Promise<void> {
  await session?.quit();
  if (!existsSync(h.pidFile)) return;
  const pid = Number(readFileSync(h.pidFile, "utf8").trim());
  const alive = () => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  if (alive()) process.kill(pid, "SIGTERM");
  for (let i = 0; i < 100 && alive(); i++) await sleep(50);
  if (alive()) process.kill(pid, "SIGKILL");
}

export function exitStatus(h: HostEnv): number | undefined {
  return existsSync(h.exitFile)
    ? Number(readFileSync(h.exitFile, "utf8").trim())
    : undefined;
}

export async function waitUntil<T>(
  fn: () => T | Promise<T>,
  timeoutMs = 20_000,
): Promise<T> {
  const limit = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > limit) throw new Error("timed out");
    await sleep(100);
  }
}

export interface XWindow {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
  viewable: boolean;
}

/** The host's top-level windows as the X server sees them. */
export async function xWindows(): Promise<XWindow[]> {
  let ids: string[] = [];
  try {
    ids = (await run("xdotool", ["search", "--name", "^MARVEK$"])).stdout
      .split("\n")
      .filter(Boolean);
  } catch {
    return [];
  }
  const out: XWindow[] = [];
  for (const id of ids) {
    try {
      const info = (await run("xwininfo", ["-id", id])).stdout;
      const num = (label: string) =>
        Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
      out.push({
        id,
        x: num("Absolute upper-left X"),
        y: num("Absolute upper-left Y"),
        width: num("Width"),
        height: num("Height"),
        viewable: /Map State: IsViewable/.test(info),
      });
    } catch {
      // the window went away between the two calls
    }
  }
  return out;
}

/** Runs the host as a second instance and gives its exit status. */
export function secondInstance(
  h: HostEnv,
  args: string[],
): Promise<number | null> {
  return new Promise((resolvePromise, reject) => {
    const env = { ...process.env, ...h.env };
    delete env.DISPLAY;
    const child = spawn(hostBinary, args, { env, stdio: "ignore" });
    child.on("error", reject);
    child.on("exit", (code) => resolvePromise(code));
  });
}

/**
 * Drops files on a window as a person would: dragged with the mouse from a
 * small drag-source window (tests/host/drag_source.py) to the window's
 * centre, through the X server's own drag-and-drop protocol.
 */
export async function dropFiles(paths: string[], onto: XWindow): Promise<void> {
  const source = spawn("/usr/bin/python3", [join(root, "tests/host/drag_source.py"), ...paths], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const ended = new Promise<void>((resolvePromise) => source.once("exit", () => resolvePromise()));
  const centre = await new Promise<[number, number]>((resolvePromise, reject) => {
    source.stdout.once("data", (d: Buffer) => {
      const [x, y] = d.toString().trim().split(" ").map(Number);
      resolvePromise([x, y]);
    });
    source.once("exit", () => reject(new Error("the drag source ended before it was shown")));
  });
  const to = [onto.x + Math.floor(onto.width / 2), onto.y + Math.floor(onto.height / 2)];
  await run("xdotool", ["mousemove", String(centre[0]), String(centre[1]), "sleep", "0.2", "mousedown", "1"]);
  // A drag begins only after the pointer has moved past GTK's threshold.
  for (let i = 1; i <= 10; i++) {
    const x = Math.round(centre[0] + ((to[0] - centre[0]) * i) / 10);
    const y = Math.round(centre[1] + ((to[1] - centre[1]) * i) / 10);
    await run("xdotool", ["mousemove", String(x), String(y), "sleep", "0.05"]);
  }
  await run("xdotool", ["sleep", "0.3", "mouseup", "1"]);
  await Promise.race([ended, sleep(10_000)]);
  if (source.exitCode === null) source.kill();
}

/** A page script: true once an enabled button reads `text`. */
export const hasButton = (text: string) =>
  `return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled)`;

/** A page expression: the seconds the recording's clock shows (within `scope`, when given); 0 when none shows. */
export const recordedSeconds = (scope = "") =>
  `(() => { const t = document.querySelector(${JSON.stringify(`${scope} time[datetime^=PT]`.trim())}); if (!t) return 0;
  const [h, m, s] = t.textContent.split(":").map(Number); return h * 3600 + m * 60 + s; })()`;

/**
 * A page script: true once an enabled button reads `text` and a click would reach it: inside the
 * view, on top at its middle, and nothing that holds it still moving in.
 */
export const buttonClickable = (text: string) =>
  `const b = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === ${JSON.stringify(text)} && !b.disabled);
   if (!b) return false;
   const r = b.getBoundingClientRect();
   if (r.width === 0 || r.height === 0 || r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) return false;
   const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
   if (!hit || !b.contains(hit)) return false;
   return document.getAnimations().every((a) => a.playState !== "running" || !a.effect?.target?.contains?.(b));`;

/**
 * Waits until the listening button records. Audio that may not run before the user's click shows
 * as "waiting" and asks for that click: the test gives it, as a person would, and then expects
 * the recording to run. Answers the state first seen.
 */
export async function recordWhenAsked(
  s: WebDriverSession,
  button: string,
  timeoutMs = 30_000,
): Promise<"recording" | "waiting"> {
  const stateOf = `document.querySelector(${JSON.stringify(button)})?.dataset.state`;
  const first = await s.waitFor<"recording" | "waiting">(
    `const state = ${stateOf}; return state === "recording" || state === "waiting" ? state : null;`,
    timeoutMs,
  );
  if (first === "waiting") await s.pointerClick(button);
  await s.waitFor(`return ${stateOf} === "recording"`, timeoutMs);
  return first;
}

/** Moves the page to `to` as the router's own links do. */
export const navigate = (s: WebDriverSession, to: string) =>
  s.executeScript(
    `history.pushState(history.state, "", ${JSON.stringify(to)}); dispatchEvent(new PopStateEvent("popstate", { state: history.state })); return true;`,
  );

/** The whole screen as a person would see it, under build/screenshots. */
export async function screenshot(name: string): Promise<void> {
  mkdirSync(join(root, "build/screenshots"), { recursive: true });
  await run("import", [
    "-window",
    "root",
    join(root, "build/screenshots", name),
  ]).catch(() => undefined);
}
