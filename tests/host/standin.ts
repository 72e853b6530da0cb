// The stand-in services on the ports the local profile names, for one test file.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";

import { root } from "./harness";

export const stateDir = resolve(root, "build/standin");
export const caFile = resolve(stateDir, "ca.pem");
export const cloudOrigin = "http://127.0.0.1:6060";

export async function startStandin(): Promise<ChildProcess> {
  const binary = resolve(root, "build/standin-bin");
  if (!existsSync(binary)) throw new Error(`no stand-in at ${binary}: run make build`);
  const child = spawn(binary, ["--cloud-port", "6060", "--idp-port", "6443", "--state-dir", stateDir], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  await new Promise<void>((resolvePromise, reject) => {
    let out = "";
    child.once("exit", (code) => reject(new Error(`the stand-in ended (${code}); is port 6060 or 6443 taken?`)));
    child.stdout?.setEncoding("utf8");
    child.stdout?.on("data", (chunk: string) => {
      out += chunk;
      if (/^standin ready/m.test(out)) resolvePromise();
    });
  });
  child.removeAllListeners("exit");
  return child;
}

export async function stopStandin(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null) return;
  const ended = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  await ended;
}
