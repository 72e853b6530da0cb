import { snapshot } from "valtio";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { loadAssistant, settle, testUser, type Testbed } from "./testing/testbed";

const site = "http://localhost:6060/site";
const upgradeText =
  'Visit <a href="?dialog=account&tab=subscription">Your Account</a> to upgrade your plan.';
const usageText = 'You can view your current usage <a href="?dialog=account&tab=usage">here</a>.';
const notAvailable = "Sorry, this feature is not available for your account.";

let t: Testbed;
beforeEach(async () => {
  t = await loadAssistant();
  await t.signInAs(testUser("u1"));
  // The welcome is covered elsewhere; each case starts from an empty chat.
  t.assistant.chatStore.messages = [];
});
afterEach(() => localStorage.clear());

describe("intentMatcher", () => {
  it.each([
    ["Consultation", "consultation"],
    ["Dictation", "dictation"],
    ["Create a custom template", "custom-template"],
    ["I want to upgrade my plan", "upgrade"],
    ["I want to give some feedback", "feedback"],
    ["I need help", "help"],
    ["File note", "persist-summary"],
    ["convert dictation to consultation", "dictation-to-consultation"],
    ["epic-launch", "epic-consultation"],
    ["  Setup ", "setup"],
  ])("%j reaches %s", (text, id) => {
    expect(t.assistant.matchIntent(text)?.id).toBe(id);
  });

  it("ranks by score: an exact example beats another intent's counting example", () => {
    const results = t.assistant.intentMatcher.search("consultation");
    expect(results.map((result) => result.item.id)).toEqual([
      "consultation",
      "dictation-to-consultation",
    ]);
    expect(results[0].score).toBeLessThan(results[1].score!);
  });

  it.each(["", "   ", "xyzzy plugh"])("finds no intent for %j", (text) => {
    expect(t.assistant.matchIntent(text)).toBeUndefined();
  });

  it("lists twelve intents in order, fallback without examples", () => {
    expect(t.assistant.chatIntents.map((intent) => intent.id)).toEqual([
      "consultation",
      "epic-consultation",
      "custom-template",
      "dictation",
      "dictation-to-consultation",
      "fallback",
      "feedback",
      "help",
      "persist-summary",
      "setup",
      "upgrade",
      "usage",
    ]);
    expect(t.assistant.fallbackIntent.examples).toEqual([]);
  });
});

describe("answers in text", () => {
  it.each([
    [
      "Create a custom template",
      {},
      ['Create and manage your custom templates <a href="?dialog=templates">here</a>.'],
    ],
    ["I want to upgrade my plan", {}, [upgradeText]],
    [
      "I want to give some feedback",
      {},
      [
        `Reach out to us <a href="${site}/feedback" target="_blank">here</a> with your ideas and feedback`,
      ],
    ],
    [
      "I need help",
      {},
      [
        `If you need help, you might want to look at our <a href="${site}/faqs/" target="_blank">FAQs</a>`,
        `You can also always <a href="${site}/contact/" target="_blank">contact us</a> directly.`,
      ],
    ],
    ["usage", { "feature-account-usage": true }, [usageText]],
    ["usage", { "feature-account-usage": false }, [notAvailable]],
    ["File note", { "feature-file-note-workflow": false }, [notAvailable]],
    [
      "File note",
      { "feature-file-note-workflow": true },
      ["I can't find any consultation to file a note for."],
    ],
    ["epic-launch", {}, ["Sorry, I can't find any patient information to start a consultation."]],
    [
      "convert dictation to consultation",
      {},
      ["I can't find any previous dictation to convert into a consultation."],
    ],
  ])("%j (flags %j)", async (text, flags: Record<string, boolean>, expected) => {
    Object.assign(t.session.featureFlagStore.featureFlags, flags);
    await t.ask(text);
    expect(t.botTexts()).toEqual(expected);
  });

  it("shows the onboarding steps again for setup, without the headline", async () => {
    await t.ask("setup");
    const texts = t.botTexts();
    expect(texts).toHaveLength(6);
    expect(texts[0]).toBe(
      "To make the most out of the app, we recommend you follow these steps...",
    );
    expect(texts[3]).toBe(
      '**Set Up Your Profile and Signature**<br/><small style="display:inline-block">' +
        'Complete your profile and add your signature, you do this <a href="?dialog=profile">here</a>.</small>',
    );
  });
});

describe("consultations and dictations", () => {
  it.each([
    ["Consultation", "consultation", "consultations"],
    ["Dictation", "dictation", "dictations"],
  ] as const)("%j creates one and posts its card", async (text, type, collection) => {
    await t.ask(text);
    const held = [...t.documents.documentStore.state[collection].values()];
    expect(held).toHaveLength(1);
    const [message] = t.botMessages();
    expect(message.text).toBeUndefined();
    expect(message.attachments).toEqual([{ type, args: { [type]: held[0] } }]);
    // The chat's snapshot holds the live record itself, not a copy of it.
    const snap = snapshot(t.assistant.chatStore);
    const args = snap.messages.at(-1)!.attachments![0].args as Record<string, unknown>;
    expect(args[type]).toBe(held[0]);
  });

  it.each(["Consultation", "Dictation"])(
    "%j beyond the plan's limits posts the exceeded-limit messages only",
    async (text) => {
      t.session.featureFlagStore.featureFlags["feature-account-usage"] = true;
      t.session.userStore.subscription = {
        plan: { type: "free", name: "Free" },
        limits: [{ key: "consultations", name: "Consultations", limit: 5 }],
      };
      t.session.userStore.usage = { consultations: 5 };
      await settle();
      t.assistant.chatStore.messages = [];
      await t.ask(text);
      expect(t.botTexts()).toEqual([
        "Sorry, you've exceeded the limits for your current plan in this period.",
        upgradeText,
      ]);
      expect(t.documents.documentStore.state.consultations.size).toBe(0);
      expect(t.documents.documentStore.state.dictations.size).toBe(0);
    },
  );

  it("starts an EHR consultation with the launch's metadata, whatever the limits", async () => {
    // A fresh record each time: the store takes the one it is given as its own.
    const launch = () => ({
      ehr: { name: "epic" as const, encounterId: "enc-1" },
      patientMrn: "MRN1",
      patientName: "Jo Doe",
      patientDoB: "1970-01-02",
    });
    const consultationMetadata = launch();
    await t.ask("epic-launch", { consultationMetadata: launch() });
    const [consultation] = t.documents.documentStore.state.consultations.values();
    expect(consultation.metadata).toEqual(consultationMetadata);
    // The consultation's metadata is its own: a change to it leaves the request as it was.
    consultation.setMetadata({ patientMrn: "MRN2" });
    consultation.metadata.ehr!.isComplete = true;
    expect(t.assistant.chatStore.messages[0].metadata).toEqual({ consultationMetadata });
    expect(t.botMessages()).toMatchObject([
      { text: "Starting EPIC consultation", attachments: [{ args: { consultation } }] },
    ]);
  });
});

describe("dictation-to-consultation", () => {
  async function dictations(...audioFileIds: (string | null)[]) {
    const { actionRunner } = t.documents;
    const made = audioFileIds.map((audioFileId) => {
      const dictation = actionRunner.run("create", "dictation", "chat");
      dictation.recorder.audioFileId = audioFileId;
      return dictation;
    });
    await settle();
    t.assistant.chatStore.messages = [];
    return made;
  }

  it.each([
    ["the named one", (ids: string[]) => ids[0], 0],
    ["the newest without an id", () => undefined, 1],
  ])("converts %s", async (_, pick, expected) => {
    const made = await dictations("audio-a", "audio-b");
    await t.ask("convert dictation to consultation", {
      dictationId: pick(made.map((dictation) => dictation.id)),
    });
    const converted = made[expected];
    const others = made.filter((dictation) => dictation !== converted);
    expect(converted.status).toBe(t.documents.DictationStatus.CONVERTED_TO_CONSULTATION);
    expect(others.map((dictation) => dictation.status)).not.toContain(
      t.documents.DictationStatus.CONVERTED_TO_CONSULTATION,
    );
    const [consultation] = t.documents.documentStore.state.consultations.values();
    expect(consultation.recorder.audioFileId).toBe(converted.recorder.audioFileId);
    expect(t.botMessages()).toMatchObject([{ attachments: [{ args: { consultation } }] }]);
    expect(t.eventNames()).toContain("dictation-to-consultation");
  });

  it("refuses a dictation without a stored recording", async () => {
    const [dictation] = await dictations(null);
    await t.ask("convert dictation to consultation");
    expect(t.botTexts()).toEqual([
      "Sorry, I'm not able to convert your last dictation into a consultation.",
    ]);
    expect(dictation.status).not.toBe(t.documents.DictationStatus.CONVERTED_TO_CONSULTATION);
    expect(t.documents.documentStore.state.consultations.size).toBe(0);
  });
});

describe("a named record that is not held", () => {
  beforeEach(() => {
    t.session.featureFlagStore.featureFlags["feature-file-note-workflow"] = true;
  });

  // The newest records of both kinds are ready to act on: a fallback to them would show.
  async function newestRecords() {
    const { actionRunner } = t.documents;
    const dictation = actionRunner.run("create", "dictation", "chat");
    dictation.recorder.audioFileId = "audio-newest";
    const consultation = actionRunner.run("create", "consultation", "chat");
    consultation.metadata.patientMrn = "MRN-NEWEST";
    consultation.summary.result = "<p>Another patient.</p>";
    const gone = actionRunner.run("create", "consultation", "chat");
    t.documents.documentStore.remove({ id: gone.id }, "consultations");
    await settle();
    t.assistant.chatStore.messages = [];
    return { dictation, consultation, goneId: gone.id };
  }

  it.each([
    {
      name: "a dictation never held",
      request: "convert dictation to consultation",
      metadata: () => ({ dictationId: "DCT_never" }),
      answer:
        "I can't find that dictation any more, so I haven't converted anything into a consultation.",
    },
    {
      name: "a consultation never held",
      request: "File note",
      metadata: () => ({ consultationId: "CST_never" }),
      answer: "I can't find that consultation any more, so no note was filed.",
    },
    {
      name: "a cancelled consultation",
      request: "File note",
      metadata: (goneId: string) => ({ consultationId: goneId }),
      answer: "I can't find that consultation any more, so no note was filed.",
    },
  ])("$request for $name is refused and acts on nothing else", async (row) => {
    const { dictation, goneId } = await newestRecords();
    const consultationsBefore = t.documents.documentStore.state.consultations.size;
    await t.ask(row.request, {
      ...row.metadata(goneId),
      consultationMetadata: { ehr: { name: "epic", encounterId: null } },
    });
    expect(t.botTexts()).toEqual([row.answer]);
    expect(dictation.status).not.toBe(t.documents.DictationStatus.CONVERTED_TO_CONSULTATION);
    expect(t.documents.documentStore.state.consultations.size).toBe(consultationsBefore);
    expect(t.cloud.requests).toEqual([]);
    expect(t.eventNames()).not.toContain("dictation-to-consultation");
  });
});

describe("persist-summary", () => {
  beforeEach(() => {
    t.session.featureFlagStore.featureFlags["feature-file-note-workflow"] = true;
  });

  async function consultations(count: number) {
    const made = Array.from({ length: count }, () =>
      t.documents.actionRunner.run("create", "consultation", "chat"),
    );
    await settle();
    t.assistant.chatStore.messages = [];
    return made;
  }

  it("files the consultation whose card asked, not the newest", async () => {
    const [older] = await consultations(2);
    older.metadata.patientMrn = "MRN7";
    older.summary.result = "<p>Seen today.</p>";
    t.cloud.on("POST", "/v1/workflows/create-note-emis/run", { status: 200, body: {} });
    await t.ask("File note", {
      consultationId: older.id,
      consultationMetadata: { ehr: { name: "emis", encounterId: null } },
    });
    const [message] = t.botMessages();
    const { workflow } = message.attachments![0].args as { workflow: { id: string } & object };
    expect(workflow).toMatchObject({ id: "create-note-emis", status: "finished" });
    expect(t.cloud.requests.map((request) => request.body)).toEqual([
      { patientMrn: "MRN7", note: t.documents.htmlToPlainText("<p>Seen today.</p>") },
    ]);
    expect(t.botMessages()).toHaveLength(1);
  });

  it("posts the workflow's refusal after its card", async () => {
    await consultations(1);
    await t.ask("File note", {
      consultationMetadata: { ehr: { name: "epic", encounterId: null } },
    });
    const messages = t.botMessages();
    expect(messages[0].attachments![0]).toMatchObject({
      type: "workflow",
      args: { workflow: { id: "create-note-epic", status: "failed" } },
    });
    expect(messages.slice(1).map((message) => message.text)).toEqual([
      "Please provide the patient MRN before we try again",
    ]);
  });

  it("ends without an answer for an unknown EHR", async () => {
    await consultations(1);
    await t.ask("File note", {
      consultationMetadata: { ehr: { name: "cerner" as "epic", encounterId: null } },
    });
    expect(t.botMessages()).toEqual([]);
    expect(t.log.messages("error")).toContain("Invalid EHR platform: cerner");
  });
});
