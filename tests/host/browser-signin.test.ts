// The local sign-in in a real browser: Debian's Chromium, which trusts the stand-in's local CA
// only once set-up's scripts/trust-local-ca.sh has put it in the user's NSS database. Each browser
// gets a home of its own, so the machine's own database is neither used nor changed. Chromium
// does not retry a refused connection: the loopback listener must already be there.
import { execFile, type ChildProcess } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { makeHostEnv, root, run, startHost, stopHost } from "./harness";
import {
  caFile,
  cloudOrigin,
  signInFromLoginScreen,
  startStandin,
  stopStandin,
} from "./standin";
import type { WebDriverSession } from "./webdriver";

const chromium = "/usr/bin/chromium";
const profile = JSON.parse(
  readFileSync(join(root, "config/local.json"), "utf8"),
) as {
  auth: { client_id: string; authorize_url: string };
};

interface LoggedRequest {
  path: string;
  status: number;
  headers: Record<string, string>;
}

async function idpRequests(path: string): Promise<LoggedRequest[]> {
  const res = await fetch(
    `${cloudOrigin}/__control/log?service=idp&path=${encodeURIComponent(path)}`,
  );
  return ((await res.json()) as { requests: LoggedRequest[] }).requests;
}

/** A home whose NSS database trusts the local CA exactly as set-up makes it, or an empty one. */
async function browserHome(dir: string, trusted: boolean): Promise<string> {
  const home = join(dir, trusted ? "home-trusted" : "home-plain");
  mkdirSync(home, { recursive: true });
  if (trusted) {
    await promisify(execFile)(
      join(root, "scripts/trust-local-ca.sh"),
      [caFile],
      { env: { ...process.env, HOME: home } },
    );
  }
  return home;
}

const chromiumArgs = (dir: string) => [
  "--headless",
  "--no-sandbox", // the tests run as root
  "--disable-gpu",
  "--no-first-run",
  // Its own password store: asking the desktop's keyring would wait on a prompt nobody answers.
  "--password-store=basic",
  `--user-data-dir=${dir}`,
];

describe("local sign-in in the user's own browser", () => {
  const h = makeHostEnv("browser-signin");
  let standin: ChildProcess | undefined;
  let s: WebDriverSession | undefined;
  const browserPid = join(h.dir, "browser-pid");

  beforeAll(async () => {
    if (!existsSync(chromium))
      throw new Error(`no browser at ${chromium}: run make setup`);
    standin = await startStandin();
  });
  afterAll(async () => {
    await stopHost(h, s);
    if (existsSync(browserPid)) {
      try {
        process.kill(Number(readFileSync(browserPid, "utf8")), "SIGTERM");
      } catch {
        // Already gone.
      }
    }
    await stopStandin(standin);
  });

  it("opens the authorize page only in a browser that trusts the local CA", async () => {
    const url = new URL(profile.auth.authorize_url);
    Object.entries({
      client_id: profile.auth.client_id,
      redirect_uri: "http://127.0.0.1:9133/auth/login",
      response_type: "code",
      code_challenge: "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM",
      code_challenge_method: "S256",
      state: "s1",
    }).forEach(([k, v]) => url.searchParams.set(k, v));
    for (const trusted of [false, true]) {
      await fetch(`${cloudOrigin}/__control/log`, { method: "DELETE" });
      const home = await browserHome(h.dir, trusted);
      // The page is loaded once and the browser ends; what it reached is in the provider's log.
      const said = await promisify(execFile)(
        chromium,
        [...chromiumArgs(join(home, "profile")), "--dump-dom", url.toString()],
        { env: { ...process.env, HOME: home }, timeout: 60_000 },
      ).then(
        (r) => r.stderr,
        (e: { stderr?: string }) => e.stderr ?? "",
      );
      const asked = await idpRequests("/authorize");
      if (trusted) {
        // The page was reached and sent the browser on to the loopback callback.
        expect(asked).toHaveLength(1);
        expect(asked[0].status).toBe(302);
        expect(asked[0].headers["user-agent"]).toContain("Chrome");
      } else {
        // The handshake failed: the browser stopped at its certificate warning.
        expect(asked).toHaveLength(0);
        expect(said).toContain("ERR_CERT_AUTHORITY_INVALID");
      }
    }
  });

  it("signs the app in through Chromium and its loopback callback", async () => {
    const home = await browserHome(h.dir, true);
    const bin = join(h.dir, "bin");
    mkdirSync(bin, { recursive: true });
    writeFileSync(
      join(bin, "xdg-open"),
      `#!/bin/sh\necho $$ > "${browserPid}"\nHOME="${home}" exec timeout -k 5 90 ${chromium} ${chromiumArgs(join(h.dir, "chromium")).join(" ")} "$1" >>"${h.dir}/browser.log" 2>&1\n`,
    );
    chmodSync(join(bin, "xdg-open"), 0o755);
    h.env.PATH = `${bin}:${process.env.PATH ?? ""}`;
    await fetch(`${cloudOrigin}/__control/log`, { method: "DELETE" });

    s = await startHost(h);
    await signInFromLoginScreen(s).catch(async (e: unknown) => {
      const log = JSON.stringify(await idpRequests("/authorize"));
      throw new Error(
        `${String(e)}\nprovider: ${log}\nbrowser: ${readFileSync(join(h.dir, "browser.log"), "utf8").slice(-1500)}`,
      );
    });
    const asked = await idpRequests("/authorize");
    expect(asked).toHaveLength(1);
    expect(asked[0].headers["user-agent"]).toContain("Chrome");
    mkdirSync(join(root, "build/screenshots"), { recursive: true });
    await run("import", [
      "-window",
      "root",
      join(root, "build/screenshots/host-browser-signed-in.png"),
    ]);
  });
});
