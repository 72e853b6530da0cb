import { nanoid } from "nanoid";
import type { RxCollection } from "rxdb";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { HttpError } from "../platform";
import {
  defaultFeatureFlags,
  featureFlagStore,
  FeatureFlag,
  userSettings,
  userStore,
} from "../session";
import { actionRunner } from "./actionRunner";
import { documentStore, persistOnChange, persistThrottleMs } from "./documentStore";
import { hydrateDocumentStore, startDocumentStore } from "./hydrate";
import {
  documentStoreReady,
  openUserDatabase,
  userDatabaseName,
  type UserDatabase,
} from "./persistence";
import { createContextRecord } from "./records";
import type { StoredDocuments } from "./schemas";
import { bindEngine, resetEngine, transcriptionOf, type Engine } from "./testing/engineFixtures";
import type { FakeRecorder } from "./testing/fakeRecorder";
import {
  ConsultationStatus,
  DictationStatus,
  type CollectionName,
  type Consultation,
} from "./types";

const collections: CollectionName[] = [
  "codesSuggestions",
  "consultations",
  "contexts",
  "dictations",
  "letters",
  "summaries",
  "transcriptions",
];
type Stored = { [C in CollectionName]: StoredDocuments[C][] };

let engine: Engine;
let userId: string;

beforeEach(() => {
  // Only the page's timers are faked: IndexedDB's callbacks run on setImmediate.
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "performance"],
  });
  engine = bindEngine();
  userId = `usr_${nanoid(12)}`;
  engine.cloud.on("POST", "/v1/consultations/summary", ({ body }) => {
    const { templateId } = body as { templateId: string };
    return { body: { format: "html", summary: `<p>Summary ${templateId}</p>`, templateId } };
  });
  engine.cloud.on("POST", "/v1/consultations/letter", ({ body }) => {
    const { templateId } = body as { templateId: string };
    return { body: { format: "html", letter: "<p>Letter</p>", templateId } };
  });
});
afterEach(async () => {
  await until(resetEngine());
  await until(documentStoreReady());
  vi.useRealTimers();
});

/** Lets notifications, promises, IndexedDB's callbacks and the timers due within `ms` run. */
async function pass(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  for (let round = 0; round < 20; round++) {
    await new Promise((resolve) => setImmediate(resolve));
    await vi.advanceTimersByTimeAsync(0);
  }
}

/** Waits for work that needs IndexedDB and the page's timers (closing a database waits a little). */
async function until<T>(work: Promise<T>): Promise<T> {
  let done = false;
  const settled = () => void (done = true);
  work.then(settled, settled);
  for (let round = 0; round < 200 && !done; round++) await pass(10);
  return work;
}

function setPersistence(on: boolean): void {
  featureFlagStore.featureFlags = {
    ...defaultFeatureFlags,
    [FeatureFlag.FEATURE_LOCAL_STORAGE]: on,
  };
}

async function signIn(id = userId): Promise<void> {
  hydrateDocumentStore({ id });
  await until(documentStoreReady());
}

async function signOut(): Promise<void> {
  hydrateDocumentStore(null);
  await until(documentStoreReady());
}

/** A collection without its document type, for reading and writing any of them alike. */
const collectionOf = (database: UserDatabase, collection: CollectionName) =>
  database[collection] as unknown as RxCollection<object>;

async function readStored(database: UserDatabase): Promise<Stored> {
  const stored = {} as Record<CollectionName, unknown[]>;
  for (const collection of collections) {
    const documents = await until(collectionOf(database, collection).find().exec());
    stored[collection] = documents.map((document) => document.toMutableJSON());
  }
  return stored as Stored;
}

/** What a user's database holds, read once the store has signed out (its writes ended). */
async function storedFor(id = userId): Promise<Stored> {
  await signOut();
  const database = (await until(openUserDatabase({ id })))!;
  try {
    return await readStored(database);
  } finally {
    await until(database.close());
  }
}

async function storeDocuments(id: string, documents: Partial<Stored>): Promise<void> {
  const database = (await until(openUserDatabase({ id })))!;
  for (const [collection, list] of Object.entries(documents)) {
    await until(collectionOf(database, collection as CollectionName).bulkInsert(list));
  }
  await until(database.close());
}

const newConsultation = () => actionRunner.run("create", "consultation", "chat");

/** Grants the microphone, records `seconds` and finishes, as the card does; lets writes flush. */
// The editor's code comes with the first dictation that needs it; loaded once here, a completed
// dictation's later import comes within the turns the tests wait, as from the page's own files.
beforeAll(async () => {
  await Promise.all([import("@tiptap/react"), import("@tiptap/starter-kit")]);
});

async function record(fake: FakeRecorder, seconds: number): Promise<void> {
  fake.grant();
  await pass();
  fake.recorder.durationSeconds = seconds;
  await until(fake.recorder.stop());
  await until(fake.recorder.finish());
  await pass(persistThrottleMs);
}

async function completedConsultation(): Promise<Consultation> {
  const consultation = newConsultation();
  await record(engine.recorders.last(), 12);
  expect(consultation.summary.result).toBeDefined();
  return consultation;
}

const isoWithMilliseconds = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

describe("writes", () => {
  it("follow the flag as it arrives after the user: restore and write once on, stop once off", async () => {
    setPersistence(true);
    await signIn();
    const kept = newConsultation();
    await pass(persistThrottleMs);
    await signOut();

    // As at sign-in: the user arrives with the flags still at their defaults, the flags later.
    const stop = startDocumentStore();
    let early: Consultation;
    try {
      setPersistence(false);
      userStore.user = { id: userId } as typeof userStore.user;
      await until(documentStoreReady());
      expect(documentStore.storage).toBeNull();
      expect(documentStore.state.consultations.size).toBe(0);
      early = newConsultation();
      early.setMetadata({ patientName: "Ada" });
      await pass(persistThrottleMs);

      setPersistence(true);
      await until(documentStoreReady());
      expect(documentStore.storage).not.toBeNull();
      expect(documentStore.findOne({ id: kept.id }, "consultations")).toBeDefined();
      expect(documentStore.findOne({ id: early.id }, "consultations")).toBe(early);

      setPersistence(false);
      await until(documentStoreReady());
      expect(documentStore.storage).toBeNull();
      early.setMetadata({ patientName: "Bea" });
      await pass(persistThrottleMs);

      userStore.user = null;
      await until(documentStoreReady());
    } finally {
      stop();
    }
    const stored = await storedFor();
    expect(stored.consultations.map(({ id, metadata }) => ({ id, metadata }))).toEqual(
      expect.arrayContaining([
        { id: kept.id, metadata: {} },
        { id: early!.id, metadata: { patientName: "Ada" } },
      ]),
    );
    expect(stored.consultations).toHaveLength(2);
    expect(stored.contexts.map((document) => document.id).sort()).toEqual(
      [kept.contextId, early.contextId].sort(),
    );
  });

  it("store a consultation's records in their stored form", async () => {
    setPersistence(true);
    userSettings.summaryTemplateId = "tpl-s";
    // The answer may carry more than the response's fields: only those are stored.
    engine.transcribeAudio.mockResolvedValue({
      ...transcriptionOf("Hello there.", { organizationId: "org-1" }),
      segments: [1, 2],
    } as never);
    await signIn();
    const consultation = await completedConsultation();
    consultation.setMetadata({ patientName: "Ada" });
    await pass(persistThrottleMs);
    const { transcription, summary, letter, codesSuggestion, recorder } = consultation;
    const context = documentStore.findOne({ id: consultation.contextId }, "contexts")!;

    const stored = await storedFor();

    const iso = (date: Date) => date.toISOString();
    expect(stored.contexts).toEqual([
      {
        id: context.id,
        createdAt: iso(context.createdAt),
        selectedConsultationId: consultation.id,
        selectedTranscriptionId: transcription.id,
        selectedSummaryId: summary.id,
        selectedLetterId: letter.id,
        selectedCodesSuggestionId: codesSuggestion.id,
      },
    ]);
    expect(stored.consultations).toEqual([
      {
        id: consultation.id,
        contextId: context.id,
        createdAt: iso(consultation.createdAt),
        metadata: { patientName: "Ada" },
        status: ConsultationStatus.COMPLETED,
        audioFileId: recorder.audioFileId,
      },
    ]);
    expect(stored.consultations[0].createdAt).toMatch(isoWithMilliseconds);
    const common = { contextId: context.id, scopeId: consultation.id, retryCount: 0 };
    expect(stored.transcriptions).toEqual([
      {
        ...common,
        id: transcription.id,
        createdAt: iso(transcription.createdAt),
        key: "unknown-transcript",
        type: "consultation:transcript",
        sourceId: "TODO",
        result: transcriptionOf("Hello there.", { organizationId: "org-1" }),
        progress: 1,
        isOutdated: false,
        isLoading: false,
        canGenerate: true,
      },
    ]);
    expect(stored.summaries).toEqual([
      {
        ...common,
        id: summary.id,
        createdAt: iso(summary.createdAt),
        key: "tpl-s",
        type: "consultation:summary",
        sourceId: transcription.id,
        result: "<p>Summary tpl-s</p>",
        progress: 1,
        isOutdated: false,
        isLoading: false,
        canGenerate: true,
      },
    ]);
    // Never generated: no result; outdated since the summary came in and the metadata changed.
    const waiting = { progress: 0, isOutdated: true, isLoading: false, canGenerate: true };
    expect(stored.letters).toEqual([
      {
        ...common,
        ...waiting,
        id: letter.id,
        createdAt: iso(letter.createdAt),
        key: "unknown-letter",
        type: "consultation:letter",
        sourceId: summary.id,
      },
    ]);
    expect(stored.codesSuggestions).toEqual([
      {
        ...common,
        ...waiting,
        id: codesSuggestion.id,
        createdAt: iso(codesSuggestion.createdAt),
        key: "unknown-codes",
        type: "consultation:codes",
        sourceId: summary.id,
      },
    ]);
    expect(stored.dictations).toEqual([]);
  });

  it("store a failed generation's error as a plain object and its status as an integer", async () => {
    setPersistence(true);
    engine.transcribeAudio.mockRejectedValue(new HttpError(413, ""));
    await signIn();
    const consultation = newConsultation();
    await record(engine.recorders.last(), 12);
    expect(consultation.status).toBe(ConsultationStatus.FILE_TOO_LARGE);

    const stored = await storedFor();
    expect(stored.consultations[0].status).toBe(3);
    expect(stored.transcriptions[0]).toMatchObject({
      retryCount: 1,
      error: {
        name: "Error",
        message: "Failed to generate artifact",
        cause: { name: "HTTP", message: "413: ", statusCode: 413 },
      },
    });
    expect(stored.transcriptions[0].result).toBeUndefined();
  });

  it("at most once per 200 ms per record: the first change at once, later ones folded", async () => {
    setPersistence(true);
    await signIn();
    const writes = vi.spyOn(documentStore.storage!.contexts, "incrementalUpsert");
    const context = createContextRecord();
    void documentStore.upsert("contexts", context);
    persistOnChange(context, "contexts");
    const written = () =>
      writes.mock.calls.map(([document]) => document.selectedLetterId ?? "none");
    expect(written()).toEqual(["none"]);

    const change = async (id: string, afterMs: number) => {
      await pass(afterMs);
      context.selectedLetterId = id;
      await pass();
    };
    await change("a", 0);
    expect(written()).toEqual(["none", "a"]);
    await change("b", 50);
    await change("c", 50);
    await pass(persistThrottleMs - 101);
    expect(written()).toEqual(["none", "a"]);
    await pass(1);
    expect(written()).toEqual(["none", "a", "c"]);
    // 50 ms after that write: held back until 200 ms have passed since it.
    await change("d", 50);
    await pass(persistThrottleMs - 51);
    expect(written()).toEqual(["none", "a", "c"]);
    await pass(1);
    expect(written()).toEqual(["none", "a", "c", "d"]);
    // After a quiet spell, at once again.
    await change("e", 1000);
    expect(written()).toEqual(["none", "a", "c", "d", "e"]);
  });

  it("skip unchanged copies and stop for a record no longer held, whose stored copy goes", async () => {
    setPersistence(true);
    await signIn();
    const consultation = newConsultation();
    const fake = engine.recorders.last();
    fake.grant();
    await pass(persistThrottleMs);
    const writes = vi.spyOn(documentStore.storage!.consultations, "incrementalUpsert");
    // A change that leaves the stored form as it was writes nothing.
    fake.recorder.volume = 0.3;
    await pass(persistThrottleMs);
    fake.recorder.durationSeconds = 5;
    consultation.cancel();
    await pass(persistThrottleMs);
    consultation.setMetadata({ patientName: "Ada" });
    await pass(persistThrottleMs * 2);

    expect(documentStore.findOne({ id: consultation.id }, "consultations")).toBeUndefined();
    expect(writes).not.toHaveBeenCalled();
    const stored = await storedFor();
    expect(stored.consultations).toEqual([]);
    expect(stored.contexts.map((document) => document.id)).toEqual([consultation.contextId]);
  });

  it("delete a removed record's stored copy after a write still on its way", async () => {
    setPersistence(true);
    await signIn();
    const consultation = newConsultation();
    await pass(persistThrottleMs);
    void documentStore.upsert("consultations", consultation); // issued, not yet done
    documentStore.remove({ id: consultation.id }, "consultations");
    expect((await storedFor()).consultations).toEqual([]);
    await signIn();
    expect(documentStore.findOne({ id: consultation.id }, "consultations")).toBeUndefined();
  });

  it("upsert of an id already held keeps the held record and writes it, not the given one", async () => {
    setPersistence(true);
    await signIn();
    const held = createContextRecord({ initial: { id: "CTX_same" } });
    await until(documentStore.upsert("contexts", held));
    held.selectedSummaryId = "SMY_held";
    const other = createContextRecord({ initial: { id: "CTX_same", selectedLetterId: "LTR_x" } });
    await until(documentStore.upsert("contexts", other));
    expect(documentStore.state.contexts.get("CTX_same")).toBe(held);
    const [stored] = (await storedFor()).contexts;
    expect(stored).toMatchObject({ id: "CTX_same", selectedSummaryId: "SMY_held" });
    expect(stored.selectedLetterId).toBeUndefined();
  });
});

describe("restoring at sign-in", () => {
  it("brings a user's records back live, linked, idle and without the microphone", async () => {
    setPersistence(true);
    userSettings.letterTemplateId = "tpl-l";
    await signIn();
    const completed = await completedConsultation();
    completed.setMetadata({ patientName: "Ada" });
    const recording = newConsultation();
    const dictation = actionRunner.run("create", "dictation", "chat");
    await record(engine.recorders.last(), 4);
    expect(dictation.status).toBe(DictationStatus.COMPLETED);
    const before = {
      completed: { id: completed.id, context: completed.contextId, letter: completed.letter.id },
      documents: [completed.transcription, completed.summary, completed.letter].map((d) => d.id),
      recording: recording.id,
      dictation: { id: dictation.id, title: dictation.title },
    };
    await signOut();
    const recordersBefore = engine.recorders.made.length;
    engine.wakeLock.request.mockClear();
    engine.transcribeAudio.mockClear();

    await signIn();

    const consultation = documentStore.findOne({ id: before.completed.id }, "consultations")!;
    expect(consultation).not.toBe(completed);
    expect(consultation.status).toBe(ConsultationStatus.COMPLETED);
    expect(consultation.metadata).toEqual({ patientName: "Ada" });
    expect(consultation.title).toBe("Consultation: Ada");
    expect(
      [consultation.transcription, consultation.summary, consultation.letter].map((d) => d.id),
    ).toEqual(before.documents);
    expect(consultation.transcription.result?.transcript).toBe("Hello there.");
    expect(consultation.summary.source.transcription).toBe(consultation.transcription);
    expect(consultation.letter.source.summaryStore).toBe(consultation.summary);
    expect(consultation.letter.source.consultationMetadata).toEqual({ patientName: "Ada" });
    expect(consultation.codesSuggestion.source).toBe(consultation.summary);
    expect(documentStore.findOne({ id: before.completed.context }, "contexts")).toMatchObject({
      selectedConsultationId: consultation.id,
      selectedLetterId: before.completed.letter,
    });
    const restoredDictation = documentStore.findOne({ id: before.dictation.id }, "dictations")!;
    expect(restoredDictation).toMatchObject({
      status: DictationStatus.COMPLETED,
      title: before.dictation.title,
    });
    expect(restoredDictation.wordCount).toBe(2);
    expect(documentStore.findOne({ id: before.recording }, "consultations")?.status).toBe(
      ConsultationStatus.RECORDING,
    );

    // Three restored recorders, all made finished: none opens the microphone, even when granted.
    const restored = engine.recorders.made.slice(recordersBefore);
    expect(restored.map((fake) => fake.options.finished)).toEqual([true, true, true]);
    for (const fake of restored) fake.grant();
    await pass(1000);
    expect(restored.flatMap((fake) => fake.calls)).toEqual([]);
    expect(engine.wakeLock.request).not.toHaveBeenCalled();
    expect(engine.transcribeAudio).not.toHaveBeenCalled();

    // Regenerating the letter sends its stored template and its consultation's metadata.
    await until(consultation.generateLetter());
    await pass();
    expect(engine.cloud.requestsTo("POST", "/v1/consultations/letter").at(-1)?.body).toMatchObject({
      templateId: "tpl-l",
      consultationMetadata: { patientName: "Ada" },
    });
  });

  it("writes restored records again only once they change", async () => {
    setPersistence(true);
    await signIn();
    await completedConsultation();
    await signOut();
    await signIn();
    const storage = documentStore.storage!;
    const writes = collections.map((collection) =>
      vi.spyOn(storage[collection], "incrementalUpsert"),
    );
    const consultation = documentStore.last("consultations")!;
    consultation.recorder.volume = 0.5;
    await pass(1000);
    expect(writes.flatMap((spy) => spy.mock.calls)).toEqual([]);

    consultation.setMetadata({ patientName: "Bea" });
    await pass(persistThrottleMs);
    expect((await storedFor()).consultations[0].metadata).toEqual({ patientName: "Bea" });
  });

  it("gives another user none of the first user's records, in memory or in their database", async () => {
    setPersistence(true);
    await signIn();
    const mine = await completedConsultation();
    const first = userId;
    await signOut();

    const second = `usr_${nanoid(12)}`;
    await signIn(second);
    for (const collection of collections) expect(documentStore.state[collection].size).toBe(0);
    const theirs = newConsultation();
    // The first user's record, still shown somewhere, changes: it is theirs no more.
    mine.setMetadata({ patientName: "Ada" });
    await pass(persistThrottleMs);

    const secondStored = await storedFor(second);
    expect(secondStored.consultations.map((document) => document.id)).toEqual([theirs.id]);
    expect(secondStored.summaries).toHaveLength(1);
    const firstStored = await storedFor(first);
    expect(firstStored.consultations.map((document) => document.id)).not.toContain(theirs.id);
    expect(firstStored.consultations).toHaveLength(1);
  });

  it("restores stored documents as the stored format has them, leaving out what cannot be linked", async () => {
    setPersistence(true);
    const createdAt = "2025-03-04T05:06:07.089Z";
    const artifact = {
      createdAt,
      contextId: "CTX_1",
      scopeId: "CST_1",
      retryCount: 0,
      isOutdated: false,
      canGenerate: true,
    };
    await storeDocuments(userId, {
      contexts: [{ id: "CTX_1", createdAt, selectedSummaryId: "SMY_1" }],
      consultations: [
        { id: "CST_1", contextId: "CTX_1", createdAt, metadata: {}, status: 5 },
        { id: "CST_orphan", contextId: "CTX_gone", createdAt, metadata: {}, status: 6 },
      ],
      summaries: [
        {
          ...artifact,
          id: "SMY_1",
          key: "tpl-s",
          type: "consultation:summary",
          result: "<p>S</p>",
          progress: 1,
          isLoading: false,
        },
      ],
      letters: [
        // Stored while it was generating: comes back idle.
        {
          ...artifact,
          id: "LTR_1",
          key: "tpl-l",
          type: "consultation:letter",
          progress: 0.4,
          isLoading: true,
        },
      ],
    });

    await signIn();

    expect(documentStore.findOne({ id: "CST_orphan" }, "consultations")).toBeUndefined();
    expect(engine.log.messages("error")).toContain(
      "A stored record of consultations could not be restored",
    );
    const consultation = documentStore.findOne({ id: "CST_1" }, "consultations")!;
    expect(consultation.status).toBe(ConsultationStatus.GENERATING);
    expect(consultation.createdAt.toISOString()).toBe(createdAt);
    expect(consultation.letter).toMatchObject({ id: "LTR_1", isLoading: false, progress: 0 });
    expect(consultation.letter.source.summaryStore?.id).toBe("SMY_1");
    expect(consultation.summary).toMatchObject({ id: "SMY_1", progress: 1, result: "<p>S</p>" });
    // The documents it lacked are made, filed and stored like any new ones.
    expect(consultation.transcription.scopeId).toBe("CST_1");
    const stored = await storedFor();
    expect(stored.transcriptions.map((document) => document.id)).toEqual([
      consultation.transcription.id,
    ]);
    expect(stored.codesSuggestions).toHaveLength(1);
  });
});

describe("the user's database", () => {
  it.each([
    { id: "usr_3kT9wQm2Zp7Lx4Vb", name: "marvek_usr_3kT9wQm2Zp7Lx4Vb" },
    { id: "auth0|abc-1", name: "marvek_auth0%7Cabc-1" },
    // Characters that are not plain cannot reach another user's name.
    { id: "a/../b", name: "marvek_a%2F..%2Fb" },
    { id: "a%2Fb", name: "marvek_a%252Fb" },
  ])("of id $id is $name", ({ id, name }) => {
    expect(userDatabaseName(id)).toBe(name);
  });

  it.each([{ id: "" }, { id: 42 }, { id: undefined }, { id: "x".repeat(129) }, { id: "\uD800" }])(
    "is refused for the id $id",
    ({ id }) => {
      expect(() => userDatabaseName(id)).toThrow(/no usable id/);
    },
  );

  it("that cannot be opened leaves the store working in memory", async () => {
    setPersistence(true);
    await signIn("");
    expect(documentStore.storage).toBeNull();
    expect(engine.log.messages("error")).toContain(
      "The signed-in user has no usable id for the document database",
    );
    const consultation = newConsultation();
    await pass();
    expect(documentStore.last("consultations")).toBe(consultation);
  });
});
