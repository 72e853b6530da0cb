// Local persistence in the running app, in the order a sign-in brings things: the user first, the
// service's flags (with "feature-local-storage" on) after. A finished consultation and its
// summary are back after the host is started again.
import type { ChildProcess } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { hasButton, makeHostEnv, recordedSeconds, sleep, startHost, stopHost, waitUntil } from "./harness";
import { listeningButton, type PulseServer, speakingMicrophone } from "./pulse";
import { cloudOrigin, signInFromLoginScreen, startStandin, stopStandin, useCurlAsBrowser } from "./standin";
import type { WebDriverSession } from "./webdriver";

const editorText = `return [...document.querySelectorAll("[contenteditable]")].map((e) => e.textContent).join(" ")`;

const flagRequests = async () =>
  ((await (await fetch(`${cloudOrigin}/__control/log?path=/v1/feature-flags`)).json()) as { requests: unknown[] })
    .requests.length;

describe("a consultation kept on this computer", () => {
  const h = makeHostEnv("persistence");
  let standin: ChildProcess | undefined;
  let pulse: PulseServer | undefined;
  let s: WebDriverSession | undefined;

  beforeAll(async () => {
    standin = await startStandin();
    await fetch(`${cloudOrigin}/__control/reset`, { method: "POST", body: "{}" });
    await fetch(`${cloudOrigin}/__control/state`, {
      method: "PATCH",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ featureFlags: { "feature-local-storage": true } }),
    });
    pulse = await speakingMicrophone(
      h,
      "The patient has had a headache for three days. Her blood pressure is normal.",
    );
    useCurlAsBrowser(h);
  });
  afterAll(async () => {
    await stopHost(h, s);
    await pulse?.stop();
    await stopStandin(standin);
  });

  it("comes back with its summary after the host is started again", async () => {
    s = await startHost(h);
    await signInFromLoginScreen(s);
    await s.waitFor(hasButton("Consultation"), 30_000);
    await s.clickText("Consultation");
    await s.waitFor(`return ${listeningButton}?.dataset.state === "recording"`, 30_000);
    await s.waitFor(`return ${recordedSeconds()} >= 11`, 30_000);
    await s.pointerClick("[role=button][data-state]");
    await s.waitFor(hasButton("Finish & Create Documents"));
    await s.clickText("Finish & Create Documents");
    await s.waitFor(hasButton("Open Summary"), 120_000);
    await s.clickText("Open Summary");
    await s.waitFor(`return location.pathname.endsWith("/documents/consultation:summary")`);
    const summaryPath = await s.executeScript<string>(`return location.pathname`);
    const summary = await s.waitFor<string>(
      `const text = (() => { ${editorText} })(); return text.trim().length > 20 ? text : null`,
      30_000,
    );
    // The stored copies are written at most every 200 ms.
    await sleep(1000);
    await stopHost(h, s);
    s = undefined;

    const flagsBefore = await flagRequests();
    s = await startHost(h);
    const session = s;
    // The session is restored from its stored record, or signed in again.
    const signedInOrAsked = `return (location.pathname === "/chat" && (() => { ${hasButton("Consultation")} })()) ||
      (location.pathname === "/login" && (() => { ${hasButton("Login")} })())`;
    await session.waitFor(signedInOrAsked, 30_000);
    // On a loaded machine the login screen may show first and the kept session come back on its
    // own a moment later (once the service answers): sign in only while the screen still asks.
    await session.executeScript(
      `if (location.pathname === "/login") [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Login" && !b.disabled)?.click(); return true;`,
    );
    await session.waitFor(`return location.pathname === "/chat"`, 30_000);
    await session.waitFor(hasButton("Consultation"), 30_000);
    // The flags are answered after the user has arrived; then the records are restored.
    await waitUntil(async () => (await flagRequests()) > flagsBefore, 20_000);
    await sleep(1000);
    await session.executeScript(
      `history.pushState({ side: "/chat" }, "", ${JSON.stringify(summaryPath)}); dispatchEvent(new PopStateEvent("popstate", { state: history.state })); return true;`,
    );
    await session.waitFor(`return location.pathname === ${JSON.stringify(summaryPath)}`);
    await session.waitFor(`return (() => { ${editorText} })().includes(${JSON.stringify(summary.trim().slice(0, 40))})`, 20_000);
    expect(await session.executeScript<string>(`return document.body.innerText`)).not.toContain("Document not found");
  });
});
