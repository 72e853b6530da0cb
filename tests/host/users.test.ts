// Two clinicians on one machine, one after the other, in the real host against the stand-ins:
// each sees only their own recordings, usage and template draft. The stand-in's account record
// is switched to the second clinician between the sign-ins, as the identity provider would sign
// in someone else.
import type { ChildProcess } from "node:child_process";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import {
  makeHostEnv,
  navigate,
  screenshot,
  sleep,
  startHost,
  stopHost,
} from "./harness";
import {
  control,
  signInFromLoginScreen,
  startStandin,
  stopStandin,
  useCurlAsBrowser,
} from "./standin";
import type { WebDriverSession } from "./webdriver";

// Both of the makers' own organisation, so that both may open the developer dialog.
const clinicians = {
  first: {
    user: {
      id: "usr_first000000000001",
      email: "alex.morgan@riverside-clinic.example",
      profile: { firstName: "Alex", lastName: "Morgan" },
    },
    name: "Alex Morgan",
    usage: { consultations: 41 },
  },
  second: {
    user: {
      id: "usr_second00000000002",
      email: "blair.quinn@riverside-clinic.example",
      profile: { firstName: "Blair", lastName: "Quinn" },
    },
    name: "Blair Quinn",
    usage: { consultations: 57 },
  },
};
type Clinician = (typeof clinicians)[keyof typeof clinicians];

const text = `return document.body.innerText`;
const dialogText = `return [...document.querySelectorAll("[role=dialog]")].map((d) => d.innerText).join("\\n")`;
const usageCard = `document.querySelector("[data-usage=consultations]")`;
const recordingRows = `return document.querySelectorAll("[data-recording]").length`;
const draftField = `document.querySelector('[placeholder="e.g. Cardiology SOAP Note Concise"]')`;

describe("two clinicians one after the other on one machine", () => {
  const h = makeHostEnv("users");
  let standin: ChildProcess | undefined;
  let s: WebDriverSession | undefined;

  const becomes = async (who: Clinician) =>
    control("PATCH", "state", {
      user: {
        ...who.user,
        organization: { name: "daroveri", displayName: "Daroveri" },
      },
      usage: who.usage,
    });
  const signIn = async (who: Clinician) => {
    await becomes(who);
    await signInFromLoginScreen(s!);
    await s!.waitFor(
      `return [...document.querySelectorAll("button[aria-haspopup=menu]")].some((b) => b.textContent.includes(${JSON.stringify(who.name)}))`,
      30_000,
    );
  };
  const signOut = async () => {
    await navigate(s!, "/chat");
    await s!.waitFor(`return !document.querySelector("[role=dialog]")`);
    await s!.pointerClick("button[aria-haspopup=menu]");
    await s!.waitFor(
      `return [...document.querySelectorAll("[role=menuitem]")].some((e) => e.textContent.trim() === "Sign out")`,
    );
    await s!.clickText("Sign out");
    await s!.waitFor(`return location.pathname === "/login"`, 30_000);
  };
  const recordings = async () => {
    await navigate(s!, "/chat?dialog=developer");
    await s!.waitFor(
      `return document.body.innerText.includes("Recent Recordings")`,
    );
    // The list is read from the database once the tab shows.
    await sleep(1000);
    return s!.executeScript<number>(recordingRows);
  };

  beforeAll(async () => {
    standin = await startStandin();
    await control("POST", "reset", {});
    await control("PATCH", "state", {
      featureFlags: {
        "feature-account-usage": true,
        "feature-custom-templates": true,
      },
    });
    useCurlAsBrowser(h);
  });
  afterAll(async () => {
    await stopHost(h, s);
    await stopStandin(standin);
  });

  it("shows each only their own recordings, usage and template draft", async () => {
    s = await startHost(h);
    const session = s;
    await signIn(clinicians.first);

    // The first clinician records a short dictation, starts a template and looks at the usage.
    await session.waitFor(
      `return [...document.querySelectorAll("button")].some((b) => b.textContent.trim() === "Dictation")`,
      30_000,
    );
    await session.clickText("Dictation");
    const listening = `document.querySelector("[role=button][data-state]")`;
    await session.waitFor(
      `return ${listening}?.dataset.state === "recording"`,
      30_000,
    );
    await sleep(3000);
    await session.pointerClick("[role=button][data-state]");
    await session.waitFor(
      `return ${listening}?.dataset.state !== "recording"`,
      30_000,
    );
    // Stored once the card has moved on to its transcription.
    await session.waitFor(
      `return document.body.innerText.includes("Transcrib")`,
      30_000,
    );
    expect(await recordings()).toBe(1);

    await navigate(session, "/chat?dialog=templates&tab=create");
    await session.waitFor(`return !!${draftField}`);
    await session.executeScript(
      `const field = ${draftField};
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, "First's private draft");
       field.dispatchEvent(new Event("input", { bubbles: true })); return true;`,
    );
    await navigate(session, "/chat?dialog=account&tab=usage");
    await session.waitFor(`return ${usageCard}?.innerText.includes("41")`);
    await signOut();

    // The second signs in on the same machine; their usage cannot be loaded just now.
    await control("POST", "script", {
      method: "GET",
      path: "/v1/users/me/usage",
      answer: { status: 503 },
      persist: true,
    });
    await signIn(clinicians.second);
    expect(await recordings()).toBe(0);
    expect(await session.executeScript<string>(text)).toContain(
      "No recent recordings.",
    );
    await screenshot("users-second-recordings.png");

    await navigate(session, "/chat?dialog=account&tab=usage");
    await session.waitFor(
      `return document.body.innerText.includes("Current Subscription") || document.body.innerText.includes("Usage")`,
    );
    await sleep(1000);
    // The open dialog's text: the chat behind it shows the time of day, which may read "41".
    expect(await session.executeScript<string>(dialogText)).not.toContain("41");

    await navigate(session, "/chat?dialog=templates&tab=create");
    await session.waitFor(`return !!${draftField}`);
    expect(await session.executeScript(`return ${draftField}.value`)).toBe("");

    // Back to the first: their recording is still there for them.
    await control("POST", "reset", { records: false, tokens: false });
    await signOut();
    await signIn(clinicians.first);
    expect(await recordings()).toBe(1);
  }, 300_000);
});
