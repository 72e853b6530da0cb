// A stand-in for the desktop's screen saver on the test's session bus (tests/host/screensaver.py),
// so a test sees the host's hold on the display as the desktop would.
import { spawn } from "node:child_process";
import { join } from "node:path";

import { root } from "./harness";

export interface ScreenSaver {
  /** How many holds on the display it keeps now. */
  held(): number;
  stop(): void;
}

export async function startScreenSaver(): Promise<ScreenSaver> {
  const child = spawn(
    "/usr/bin/python3",
    [join(root, "tests/host/screensaver.py")],
    {
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
  let held = 0;
  await new Promise<void>((resolve, reject) => {
    child.once("exit", (code) =>
      reject(new Error(`the screen saver ended (${code})`)),
    );
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (chunk: string) => {
      for (const line of chunk.split("\n")) {
        if (line === "ready") resolve();
        const count = /^held (\d+)$/.exec(line);
        if (count) held = Number(count[1]);
      }
    });
  });
  child.removeAllListeners("exit");
  return { held: () => held, stop: () => child.kill() };
}
