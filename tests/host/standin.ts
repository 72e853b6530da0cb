// The stand-in services on the ports the local profile names, for one test file.
import { spawn, type ChildProcess } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

import { type HostEnv, root } from "./harness";
import type { WebDriverSession } from "./webdriver";

export const stateDir = resolve(root, "build/standin");
export const caFile = resolve(stateDir, "ca.pem");
export const cloudOrigin = "http://127.0.0.1:6060";

/** `options`: further command-line options, such as a shorter token lifetime. */
export async function startStandin(
  options: string[] = [],
): Promise<ChildProcess> {
  const binary = resolve(root, "build/standin-bin");
  if (!existsSync(binary))
    throw new Error(`no stand-in at ${binary}: run make build`);
  const args = [
    "--cloud-port",
    "6060",
    "--idp-port",
    "6443",
    "--state-dir",
    stateDir,
    ...options,
  ];
  const child = spawn(binary, args, {
    stdio: ["ignore", "pipe", "inherit"],
  });
  await new Promise<void>((resolvePromise, reject) => {
    let out = "";
    child.once("exit", (code) =>
      reject(
        new Error(`the stand-in ended (${code}); is port 6060 or 6443 taken?`),
      ),
    );
    child.stdout?.setEncoding("utf8");
    child.stdout?.on("data", (chunk: string) => {
      out += chunk;
      if (/^standin ready/m.test(out)) resolvePromise();
    });
  });
  child.removeAllListeners("exit");
  return child;
}

export async function stopStandin(
  child: ChildProcess | undefined,
): Promise<void> {
  if (!child || child.exitCode !== null) return;
  const ended = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  await ended;
}

/**
 * The "system browser" for sign-in: follows the authorization page's redirect to the loopback
 * listener. Like a real browser it does not retry a refused connection, so the listener must be
 * bound before the browser is opened. With `foreignCallbackFirst`, another local program's
 * callback (a made-up state and code) reaches the listener before the browser's own.
 */
export function useCurlAsBrowser(h: HostEnv, options: { foreignCallbackFirst?: boolean } = {}): void {
  const bin = join(h.dir, "bin");
  mkdirSync(bin, { recursive: true });
  const log = `>>"${h.dir}/browser.log" 2>&1`;
  const foreign = options.foreignCallbackFirst
    ? `curl -sS -o /dev/null "http://127.0.0.1:9133/auth/login?state=made-up&code=made-up" ${log}\n`
    : "";
  writeFileSync(
    join(bin, "xdg-open"),
    `#!/bin/sh\n${foreign}exec curl -sS -L --max-redirs 5 --cacert "${caFile}" -o /dev/null "$1" ${log}\n`,
  );
  chmodSync(join(bin, "xdg-open"), 0o755);
  h.env.PATH = `${bin}:${process.env.PATH ?? ""}`;
}

/** Sends a request to the stand-in's control endpoint and gives its JSON answer. */
export async function control<T = unknown>(
  method: string,
  path: string,
  body?: unknown,
): Promise<T> {
  const answer = await fetch(`${cloudOrigin}/__control/${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!answer.ok)
    throw new Error(
      `control ${method} ${path}: ${answer.status} ${await answer.text()}`,
    );
  return (await answer.json()) as T;
}

export interface LoggedRequest {
  seq: number;
  service: "cloud" | "idp";
  method: string;
  path: string;
  status: number;
  dropped: boolean;
  headers: Record<string, string>;
}

/** The stand-in's log of received requests, filtered as `query` says. */
export async function requestLog(query = ""): Promise<LoggedRequest[]> {
  return (await control<{ requests: LoggedRequest[] }>("GET", `log${query}`))
    .requests;
}

/** From the login screen to the signed-in chat (the browser being `useCurlAsBrowser`'s). */
export async function signInFromLoginScreen(
  s: WebDriverSession,
): Promise<void> {
  // As a person would: on the button once it can be pressed (it stays disabled while the
  // start-up's check of a stored session runs).
  await s.waitFor(
    `return location.pathname === "/login" && [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Login" && !b.disabled)`,
  );
  await s.executeScript(
    `[...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Login").click(); return true;`,
  );
  await s.waitFor(`return location.pathname === "/chat"`, 30_000);
}
