// The session through outages in the real host against the stand-ins: a start while neither
// service answers keeps the stored session and takes it back once they answer again, without a
// new browser sign-in; a token refresh answered 503 leaves the clinician signed in with the
// dictation on screen.
import type { ChildProcess } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  hasButton,
  makeHostEnv,
  root,
  screenshot,
  sleep,
  startHost,
  stopHost,
  waitUntil,
  xWindows,
} from "./harness";
import {
  control,
  requestLog,
  signInFromLoginScreen,
  startStandin,
  stopStandin,
  useCurlAsBrowser,
} from "./standin";
import type { WebDriverSession } from "./webdriver";

const userMenuShown = `return [...document.querySelectorAll("button[aria-haspopup=menu]")].some((b) => b.textContent.includes("Alex Morgan"))`;

describe("a session kept through an outage at start", () => {
  const h = makeHostEnv("outage");
  let standin: ChildProcess | undefined;
  let s: WebDriverSession | undefined;

  beforeAll(async () => {
    standin = await startStandin();
    await control("POST", "reset", {});
    useCurlAsBrowser(h);
  });
  afterAll(async () => {
    await stopHost(h, s);
    await stopStandin(standin);
  });

  it("shows the login screen while nothing answers, and the chat once the services are back", async () => {
    s = await startHost(h);
    await signInFromLoginScreen(s);
    await stopHost(h, s);
    s = undefined;

    // Every request of either service: the connection is dropped.
    await control("POST", "script", {
      path: "/*",
      answer: { drop: true },
      persist: true,
    });
    s = await startHost(h);
    const session = s;
    await session.waitFor(`return location.pathname === "/login"`, 30_000);
    await session.waitFor(hasButton("Unable to reach API"), 30_000);
    await waitUntil(
      async () =>
        (await requestLog("?path=/v1/users/me")).some((r) => r.dropped),
      20_000,
    );
    await waitUntil(
      async () => (await xWindows()).some((w) => w.viewable),
      20_000,
    );
    await sleep(500);
    await screenshot("session-outage-login.png");

    // The services come back; the log starts again, so an authorize from now on would be a new one.
    await control("POST", "reset", { records: false, tokens: false });
    await session.clickText("Unable to reach API");
    await session.waitFor(hasButton("Try again"));
    await session.clickText("Try again");
    await session.waitFor(`return location.pathname === "/chat"`, 30_000);
    await session.waitFor(hasButton("Dictation"), 30_000);
    await session.waitFor(
      `return !document.body.innerText.includes("Unable to reach API")`,
    );
    await sleep(500);
    await screenshot("session-outage-restored.png");
    const requests = await requestLog();
    expect(requests.filter((r) => r.path === "/authorize")).toEqual([]);
    expect(
      requests.some(
        (r) =>
          r.method === "GET" && r.path === "/v1/users/me" && r.status === 200,
      ),
    ).toBe(true);
  });

  it("explains a profile that cannot be loaded, with Retry and Sign out, and Retry goes on to the chat", async () => {
    await stopHost(h, s);
    // The profile cannot be read: the service answers 200 without the user. The restore's check of
    // the stored session needs only the status, so it passes.
    await control("POST", "script", {
      method: "GET",
      path: "/v1/users/me",
      answer: { status: 200, body: {} },
      persist: true,
    });
    s = await startHost(h);
    const session = s;
    // The login screen shows the failure; a signed-in page reached meanwhile (a link, the
    // history) shows it too, with the ways on, rather than a shell without a user menu.
    await session.waitFor(
      `return document.body.innerText.includes("There is a problem with your account.")`,
      30_000,
    );
    await session.executeScript(
      `history.pushState(null, "", "/chat"); dispatchEvent(new PopStateEvent("popstate")); return true;`,
    );
    await session.waitFor(hasButton("Retry"), 30_000);
    await session.waitFor(hasButton("Sign out"));
    expect(
      await session.executeScript<string>("return document.body.innerText"),
    ).toContain("There is a problem with your account.");
    // The page itself, whichever window the X server shows on top.
    mkdirSync(join(root, "build/screenshots"), { recursive: true });
    writeFileSync(
      join(root, "build/screenshots/session-profile-failed.png"),
      Buffer.from(await session.screenshot(), "base64"),
    );
    await control("POST", "reset", { records: false, tokens: false });
    await session.clickText("Retry");
    await session.waitFor(hasButton("Dictation"), 30_000);
    expect(await session.executeScript(userMenuShown)).toBe(true);
  });
});

describe("a token refresh answered 503", () => {
  const h = makeHostEnv("refresh-503");
  let standin: ChildProcess | undefined;
  let s: WebDriverSession | undefined;

  beforeAll(async () => {
    // Tokens of 5 minutes and 40 seconds: the refresh runs 40 s after each sign-in or refresh.
    standin = await startStandin(["--access-token-lifetime", "340"]);
    await control("POST", "reset", {});
    useCurlAsBrowser(h);
  });
  afterAll(async () => {
    await stopHost(h, s);
    await stopStandin(standin);
  });

  it("keeps the clinician signed in with the dictation on screen, and refreshes later", async () => {
    s = await startHost(h);
    const session = s;
    await signInFromLoginScreen(session);
    await session.waitFor(hasButton("Dictation"), 30_000);
    await session.clickText("Dictation");
    const listening = `document.querySelector("[role=button][data-state]")`;
    await session.waitFor(
      `return ${listening}?.dataset.state === "recording"`,
      30_000,
    );

    await control("POST", "script", {
      method: "POST",
      path: "/oauth/token",
      answer: { status: 503 },
    });
    const failed = await waitUntil(
      async () =>
        (await requestLog("?path=/oauth/token")).find((r) => r.status === 503),
      90_000,
    );
    // Time for a sign-out to have shown, had it happened.
    await sleep(2000);
    expect(await session.executeScript("return location.pathname")).toBe(
      "/chat",
    );
    expect(
      await session.executeScript(`return ${listening}?.dataset.state ?? null`),
    ).toBe("recording");
    expect(await session.executeScript(userMenuShown)).toBe(true);
    await screenshot("session-refresh-503.png");

    // The retry 30 s later succeeds, with the same refresh token the failed one carried.
    const retried = await waitUntil(
      async () =>
        (await requestLog(`?path=/oauth/token&since=${failed.seq}`)).find(
          (r) => r.status === 200,
        ),
      60_000,
    );
    expect(retried.dropped).toBe(false);
    expect(await session.executeScript("return location.pathname")).toBe(
      "/chat",
    );
  }, 240_000);
});
