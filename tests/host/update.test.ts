// Updates in the real host against the stand-in: after sign-in the title bar
// offers the stand-in's newer signed release; a tampered archive is refused
// with the dialog's error step and nothing runs; the genuine one is installed
// through the dialog, its installer runs and the host ends with 0.
import type { ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  exitStatus,
  makeHostEnv,
  root,
  run,
  startHost,
  stopHost,
  waitUntil,
} from "./harness";
import {
  cloudOrigin,
  signInFromLoginScreen,
  startStandin,
  stopStandin,
  useCurlAsBrowser,
} from "./standin";
import type { WebDriverSession } from "./webdriver";

const hasButton = (text: string) =>
  `return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === ${JSON.stringify(text)})`;
const pageHas = (text: string) =>
  `return document.body.innerText.includes(${JSON.stringify(text)})`;

async function release(
  body: object,
): Promise<{ version: string; signature: string }> {
  const res = await fetch(`${cloudOrigin}/__control/release`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`release: ${res.status} ${await res.text()}`);
  return (await res.json()) as { version: string; signature: string };
}

describe("updates through the stand-in", () => {
  const h = makeHostEnv("update");
  const marker = join(h.dir, "installed");
  let standin: ChildProcess | undefined;
  let s: WebDriverSession | undefined;

  beforeAll(async () => {
    standin = await startStandin();
    useCurlAsBrowser(h);
    await release({
      version: "1.4.0",
      notes: "**Faster** uploads.",
      tamper: true,
      signer: "setup",
      marker,
    });
  });
  afterAll(async () => {
    await stopHost(h, s);
    // The stand-in's release as it starts, for whoever uses it next.
    await release({
      version: "1.4.0",
      tamper: false,
      signer: "setup",
      marker: null,
    }).catch(() => undefined);
    await stopStandin(standin);
  });

  it("refuses a tampered release with the dialog's error and runs nothing", async () => {
    s = await startHost(h);
    await signInFromLoginScreen(s);
    // The sign-in's token starts a check; the stand-in offers 1.4.0 to 1.3.1.
    await s.waitFor(hasButton("Update Available"), 30_000);
    await s.clickText("Update Available");
    await s.waitFor(pageHas("Version 1.4.0 is available."));
    await s.clickText("Release Notes", "[role=button]");
    await s.waitFor(
      `return !!document.querySelector("[role=alertdialog] strong")`,
    );
    mkdirSync(join(root, "build/screenshots"), { recursive: true });
    await run("import", [
      "-window",
      "root",
      join(root, "build/screenshots/host-update-offer.png"),
    ]);

    await s.clickText("Install & Restart");
    await s.waitFor(pageHas("You will lose any unsaved work."));
    await s.clickText("Yes, Install Now");
    await s.waitFor(pageHas("Unable to Install Update"), 30_000);
    expect(
      await s.executeScript(
        pageHas("There was a problem installing the update."),
      ),
    ).toBe(true);
    await run("import", [
      "-window",
      "root",
      join(root, "build/screenshots/host-update-error.png"),
    ]);

    // The command's own text for it, asked directly.
    const token = JSON.parse(
      await s.evaluate<string>(
        `window.__NIMBO__.invoke("plugin:secrets|get", { key: "auth:token" })`,
      ),
    ) as { access_token: string };
    const refusal = await s.evaluate<string>(
      `window.__NIMBO__.invoke("install_update", ${JSON.stringify({ accessToken: token.access_token, version: "1.4.0" })}).then(() => "resolved", (e) => String(e))`,
    );
    expect(refusal).toMatch(/^The signature does not match/);
    // The dialog says only that it failed; the log says why.
    expect(readFileSync(h.logFile, "utf8")).toContain(
      "Update 1.4.0 refused: the signature check failed: The signature does not match",
    );
    expect(existsSync(marker)).toBe(false);
    expect(exitStatus(h)).toBeUndefined();
  });

  it("installs the genuine release from the dialog: the installer runs and the host ends with 0", async () => {
    const session = s!;
    await release({ tamper: false });
    // Close clears the error and checks again, which offers the release again.
    await session.clickText("Close");
    await session.waitFor(hasButton("Update Available"), 30_000);
    await session.clickText("Update Available");
    await session.clickText("Install & Restart");
    await session.waitFor(hasButton("Yes, Install Now"));
    try {
      await session.clickText("Yes, Install Now");
    } catch {
      // The host may already be gone when the driver answers.
    }
    await waitUntil(() => exitStatus(h) !== undefined, 60_000);
    expect(exitStatus(h)).toBe(0);
    await waitUntil(
      () => existsSync(marker) && readFileSync(marker, "utf8").endsWith("\n"),
      30_000,
    );
    expect(readFileSync(marker, "utf8")).toBe("MARVEK 1.4.0 installed /P\n");
  });
});
