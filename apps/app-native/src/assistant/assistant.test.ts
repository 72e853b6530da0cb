import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { EhrLaunchToken } from "../platform";
import { loadAssistant, settle, testUser, type Testbed } from "./testing/testbed";

const fallbackText =
  "I'm still learning new skills. If you would like me to do anything in particular, please " +
  '<a href="http://localhost:6060/site/feedback" target="_blank">reach out to my programmers with your ideas and feedback</a>.';
const exceeded = "Sorry, you've exceeded the limits for your current plan in this period.";
const reaching =
  "Just to let you know, you're reaching the limits for your current plan in this period.";
const upgradeText =
  'Visit <a href="?dialog=account&tab=subscription">Your Account</a> to upgrade your plan.';
const usageText = 'You can view your current usage <a href="?dialog=account&tab=usage">here</a>.';
const onboardingWithHeadline =
  "**Welcome to MARVEK!**<br/>To make the most out of the app, we recommend you follow these steps...";

let t: Testbed;
beforeEach(async () => {
  // 9 o'clock local time: a morning.
  vi.useFakeTimers({ toFake: ["Date"], now: new Date(2026, 2, 2, 9, 0) });
  t = await loadAssistant();
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

/** Usage against a plan with one limit of 100, with the usage flag on. */
function setUsage(used: number | undefined, endDate = "2026-03-31T00:00:00Z") {
  t.session.featureFlagStore.featureFlags["feature-account-usage"] = true;
  t.session.userStore.subscription = {
    plan: { type: "free", name: "Free" },
    limits: [{ key: "minutes", name: "Minutes", limit: 100 }],
  };
  t.session.userStore.usage = used === undefined ? undefined : { minutes: used, endDate };
}

describe("answering", () => {
  it("answers a request of blanks with the fallback and reports the miss", async () => {
    await t.ask("   ");
    expect(t.botTexts()).toEqual([fallbackText]);
    expect(t.sendEvent.mock.calls).toEqual([["chat-intent-missed", { message: "   " }]]);
  });

  it("reports the matched intent before its answer", async () => {
    await t.ask("I need help");
    expect(t.eventNames()).toEqual(["chat-intent-matched:help"]);
    expect(t.botTexts()).toHaveLength(2);
  });

  it("gives no answer to a message without text", async () => {
    await t.ask("");
    expect(t.assistant.chatStore.messages).toHaveLength(1);
    expect(t.sendEvent).not.toHaveBeenCalled();
  });

  it("answers only the second of two requests sent in one step, after that step", async () => {
    const first = t.assistant.sendUserMessage("I need help");
    const second = t.assistant.sendUserMessage("I want to upgrade my plan");
    expect(t.assistant.chatStore.messages.map((message) => message.id)).toEqual([first, second]);
    await settle();
    expect(t.botTexts()).toEqual([upgradeText]);
  });

  it("makes user and bot messages with 21-character ids and a timestamp", () => {
    const id = t.assistant.sendUserMessage("I need help", { dictationId: "D1" });
    const botId = t.assistant.addBotMessage({ text: "hi" });
    expect(t.assistant.chatStore.messages).toEqual([
      {
        id,
        timestamp: Date.now(),
        isUserMessage: true,
        text: "I need help",
        metadata: { dictationId: "D1" },
      },
      { id: botId, timestamp: Date.now(), text: "hi" },
    ]);
    expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
  });

  it("starts once however often it is called", async () => {
    t.assistant.startAssistant();
    await t.ask("I want to upgrade my plan");
    expect(t.botTexts()).toEqual([upgradeText]);
  });
});

describe("sign-in and sign-out", () => {
  const greeting = "Good morning, Ann Bee!";

  it("greets a first-time user and shows the onboarding steps once", async () => {
    await t.signInAs(testUser("u1"));
    const texts = t.botTexts();
    expect(texts.slice(0, 2)).toEqual([greeting, onboardingWithHeadline]);
    expect(texts).toHaveLength(7);
    expect(localStorage.getItem("onboarding:u1")).toBe("1");
  });

  it("greets a user whose name holds markup with the name as written, never as markup", async () => {
    await t.signInAs(testUser("u1", "<img src=x onerror=alert(1)>", "[x](javascript:alert(1))"));
    const [text] = t.botTexts();
    expect(text.startsWith("Good morning, ")).toBe(true);
    // Every character that could open a tag or a link is escaped.
    expect(text).not.toMatch(/(^|[^\\])[<[\]]/);
    expect(text.replace(/\\(.)/g, "$1")).toBe(
      "Good morning, <img src=x onerror=alert(1)> [x](javascript:alert(1))!",
    );
  });

  it("greets the same user again without onboarding; another user gets both", async () => {
    await t.signInAs(testUser("u1"));
    await t.signInAs(null);
    expect(t.assistant.chatStore.messages).toEqual([]);
    await t.signInAs(testUser("u1"));
    expect(t.botTexts()).toEqual([greeting]);
    await t.signInAs(null);
    await t.signInAs(testUser("u2", "Cy", "Dee"));
    expect(t.botTexts().slice(0, 2)).toEqual(["Good morning, Cy Dee!", onboardingWithHeadline]);
  });

  it("does nothing when the user record is replaced by one of the same user", async () => {
    await t.signInAs(testUser("u1"));
    const before = t.botTexts().length;
    await t.signInAs(testUser("u1", "Ann", "Renamed"));
    expect(t.botTexts()).toHaveLength(before);
  });

  it("empties the chat at sign-out and drops the posts still queued", async () => {
    await t.signInAs(testUser("u1"));
    let release: () => void = () => undefined;
    t.assistant.botMessageQueue.add(new Promise<void>((resolve) => (release = resolve)));
    t.assistant.postBotMessage("queued before sign-out");
    await t.signInAs(null);
    release();
    await settle();
    expect(t.assistant.chatStore.messages).toEqual([]);
    await t.signInAs(testUser("u1"));
    expect(t.botTexts()).toEqual([greeting]);
  });

  it("greets and posts the exceeded-limit messages only when the limit is used up", async () => {
    setUsage(100);
    await t.signInAs(testUser("u1"));
    expect(t.botTexts()).toEqual([
      greeting,
      exceeded,
      `Your limits will reset on ${new Date("2026-03-31T00:00:00Z").toLocaleDateString()}`,
      upgradeText,
    ]);
    expect(localStorage.getItem("onboarding:u1")).toBeNull();
  });

  it.each([
    ["usage not loaded", undefined, undefined],
    ["usage without an end date", 100, ""],
  ])("leaves out the reset date with %s", async (_, used, endDate) => {
    setUsage(used, endDate);
    await t.signInAs(testUser("u1"));
    t.assistant.chatStore.messages = [];
    t.assistant.postUsageExceededMessages();
    await settle();
    expect(t.botTexts()).toEqual([exceeded, upgradeText]);
  });

  it("warns at sign-in when the limit is near, before the onboarding", async () => {
    setUsage(90);
    await t.signInAs(testUser("u1"));
    expect(t.botTexts().slice(0, 5)).toEqual([
      greeting,
      reaching,
      upgradeText,
      usageText,
      onboardingWithHeadline,
    ]);
  });

  it("warns when the usage crosses a limit later, once per change", async () => {
    setUsage(10);
    await t.signInAs(testUser("u1"));
    localStorage.clear();
    t.assistant.chatStore.messages = [];
    setUsage(90);
    await settle();
    expect(t.botTexts()).toEqual([reaching, upgradeText, usageText]);
    setUsage(95);
    await settle();
    expect(t.botTexts()).toHaveLength(3);
    setUsage(100);
    await settle();
    expect(t.botTexts().slice(3)).toEqual([
      exceeded,
      `Your limits will reset on ${new Date("2026-03-31T00:00:00Z").toLocaleDateString()}`,
      upgradeText,
    ]);
  });

  it("keeps one pair of limit watchers across sign-ins", async () => {
    setUsage(10);
    await t.signInAs(testUser("u1"));
    await t.signInAs(testUser("u2"));
    t.assistant.chatStore.messages = [];
    setUsage(90);
    await settle();
    expect(t.botTexts()).toEqual([reaching, upgradeText, usageText]);
  });

  it.each([
    [11, "morning"],
    [12, "afternoon"],
    [17, "afternoon"],
    [18, "evening"],
    [0, "morning"],
  ])("calls %i o'clock the %s", (hour, part) => {
    expect(t.assistant.partOfDay(new Date(2026, 2, 2, hour, 30))).toBe(part);
  });
});

describe("EHR launch", () => {
  const token = (patient: Partial<EhrLaunchToken["patient"]>): EhrLaunchToken => ({
    access_token: "a",
    refresh_token: "r",
    expires_in: 3600,
    token_type: "bearer",
    scope: "launch",
    encounter: "enc-9",
    patient: { fhirId: "F1", firstName: "Jo", lastName: "Doe", dob: "1970-01-02", ...patient },
  });

  it.each([
    ["a full name", {}, "Jo Doe"],
    ["only a last name", { firstName: null }, "Doe"],
    ["no date of birth", { dob: "" }, undefined],
    ["no name", { firstName: "", lastName: null }, undefined],
    ["no patient id", { fhirId: "" }, undefined],
  ])("with %s", async (_, patient, name) => {
    t.session.authStore.ehrToken = token(patient);
    await settle();
    const requests = t.assistant.chatStore.messages.filter((message) => message.isUserMessage);
    if (name === undefined) {
      expect(requests).toEqual([]);
      return;
    }
    expect(requests).toMatchObject([
      {
        text: "epic-launch",
        metadata: {
          consultationMetadata: {
            ehr: { name: "epic", encounterId: "enc-9" },
            patientMrn: "F1",
            patientName: name,
            patientDoB: "1970-01-02",
          },
        },
      },
    ]);
    expect(t.botTexts()).toContain("Starting EPIC consultation");
  });

  it("takes a launch kept by the host once a user is signed in with flags loaded, once", async () => {
    const { authStore, featureFlagStore } = t.session;
    featureFlagStore.featureFlags["feature-epic-ehr-save-to-record"] = true;
    t.auth.inbox.kept.push(token({}));
    authStore.token = { access_token: "user-token" } as typeof authStore.token;
    await settle();
    expect(t.auth.inbox.calls).toEqual([]);

    await t.signInAs(testUser("u1"));
    expect(t.auth.inbox.calls).toEqual([]);
    featureFlagStore.loaded = true;
    await settle();
    expect(t.auth.inbox.calls).toEqual(["open"]);
    const [consultation] = t.documents.documentStore.state.consultations.values();
    expect(consultation.metadata).toMatchObject({ patientMrn: "F1", patientName: "Jo Doe" });
    expect(consultation.ehrLaunch).toMatchObject({ access_token: "a", patient: { fhirId: "F1" } });

    // Signed out, the host keeps launches again.
    await t.signInAs(null);
    expect(t.auth.inbox.calls).toEqual(["open", "close"]);
    expect(t.documents.documentStore.state.consultations.size).toBe(1);
  });
});
