import { afterEach, describe, expect, it } from "vitest";
import { RecorderStatus } from "../audio";
import { userStore, type User } from "../session";
import { documentStore, hasUnstoredRecordings } from "./documentStore";
import { hydrateDocumentStore, startDocumentStore } from "./hydrate";
import { createFakeRecorder } from "./testing/fakeRecorder";
import type { Consultation, Context, Dictation, Summary } from "./types";

const context = (id: string, createdAt = new Date(0)): Context => ({ id, createdAt });
const summary = (id: string, scopeId: string, key?: string) =>
  ({ id, scopeId, key, createdAt: new Date(0) }) as unknown as Summary;

afterEach(() => {
  hydrateDocumentStore(null);
  userStore.user = null;
});

describe("documentStore", () => {
  it("keeps a held record when a record with its id is filed again", async () => {
    const first = context("CTX_1");
    await documentStore.upsert("contexts", first);
    await documentStore.upsert("contexts", context("CTX_1", new Date(5)));
    expect(documentStore.state.contexts.get("CTX_1")).toBe(first);
    expect(documentStore.state.contexts.size).toBe(1);
  });

  it("finds the first record filed whose fields all match, strictly", async () => {
    const a = summary("SMY_a", "CST_1");
    const b = summary("SMY_b", "CST_1", "tpl-2");
    await documentStore.upsert("summaries", a);
    await documentStore.upsert("summaries", b);
    await documentStore.upsert("summaries", summary("SMY_c", "CST_2", "tpl-2"));

    expect(documentStore.findOne({ scopeId: "CST_1" }, "summaries")).toBe(a);
    expect(documentStore.findOne({ scopeId: "CST_1", key: "tpl-2" }, "summaries")).toBe(b);
    // A field given with no value matches only records that lack it.
    expect(documentStore.findOne({ key: undefined }, "summaries")).toBe(a);
    expect(documentStore.findOne({ scopeId: "CST_3" }, "summaries")).toBeUndefined();
    expect(documentStore.findOne({ createdAt: new Date(0) }, "summaries")).toBeUndefined();
    expect(documentStore.findOne({}, "summaries")).toBe(a);
  });

  it("yields the newest record, the one filed later of equal times, none when empty", async () => {
    expect(documentStore.last("contexts")).toBeUndefined();
    const older = context("CTX_1", new Date(10));
    const tie1 = context("CTX_2", new Date(20));
    const tie2 = context("CTX_3", new Date(20));
    await documentStore.upsert("contexts", tie1);
    await documentStore.upsert("contexts", tie2);
    await documentStore.upsert("contexts", older);
    expect(documentStore.last("contexts")).toBe(tie2);

    documentStore.remove({ id: "CTX_3" }, "contexts");
    expect(documentStore.last("contexts")).toBe(tie1);
    expect(documentStore.findOne({ id: "CTX_3" }, "contexts")).toBeUndefined();
    expect([...documentStore.state.contexts.keys()]).toEqual(["CTX_2", "CTX_1"]);
  });

  it("is emptied at every change of the signed-in user", async () => {
    const stop = startDocumentStore();
    const user = (id: string) => ({ id }) as User;
    userStore.user = user("u1");
    await documentStore.upsert("contexts", context("CTX_1"));
    await documentStore.upsert("summaries", summary("SMY_1", "CST_1"));

    // A sign-out followed at once by another user's sign-in.
    userStore.user = null;
    userStore.user = user("u2");
    expect(documentStore.state.contexts.size).toBe(0);
    expect(documentStore.state.summaries.size).toBe(0);

    await documentStore.upsert("contexts", context("CTX_2"));
    stop();
    userStore.user = user("u3");
    expect(documentStore.state.contexts.size).toBe(1);
  });

  it("ends the recorders of the records it lets go: recorded audio stored, the rest cancelled", async () => {
    const held = (seconds: number, status: RecorderStatus) => {
      const fake = createFakeRecorder();
      Object.assign(fake.recorder, { durationSeconds: seconds, status });
      return fake;
    };
    const recording = held(4, RecorderStatus.STARTED);
    const paused = held(12, RecorderStatus.STOPPED);
    const waiting = held(0, RecorderStatus.STOPPED);
    const done = held(9, RecorderStatus.FINISHED);
    const file = (id: string, fake: ReturnType<typeof createFakeRecorder>) =>
      ({ id, createdAt: new Date(0), recorder: fake.recorder }) as unknown;
    await documentStore.upsert("consultations", file("CST_1", recording) as Consultation);
    await documentStore.upsert("consultations", file("CST_2", waiting) as Consultation);
    await documentStore.upsert("consultations", file("CST_3", done) as Consultation);
    await documentStore.upsert("dictations", file("DCT_1", paused) as Dictation);
    expect(hasUnstoredRecordings()).toBe(true);

    hydrateDocumentStore({ id: "u2" });
    await expect.poll(() => recording.recorder.status).toBe(RecorderStatus.FINISHED);
    await expect.poll(() => paused.recorder.status).toBe(RecorderStatus.FINISHED);
    expect(recording.recorder.audioFileId).not.toBeNull();
    expect(waiting.recorder.status).toBe(RecorderStatus.CANCELLED);
    expect([recording, paused, waiting, done].map((fake) => fake.calls)).toEqual([
      ["finish"],
      ["finish"],
      ["finish:cancel"],
      [],
    ]);
  });
});
