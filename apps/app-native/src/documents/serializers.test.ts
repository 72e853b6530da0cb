import { proxy } from "valtio/vanilla";
import { describe, expect, it } from "vitest";
import type { Transcription } from "./index";
import { serializeTranscription } from "./serializers";

describe("the stored form of a transcription", () => {
  it("keeps an answer that came without its language list, with an empty list", () => {
    const answer = { id: "t1", userId: "u1", transcript: "headache", wordCount: 1 };
    const record = proxy({
      id: "TRN_1",
      createdAt: new Date("2026-12-17T10:00:00.000Z"),
      key: "unknown-transcript",
      type: "consultation:transcript",
      scopeId: "CST_1",
      contextId: "CTX_1",
      result: answer,
      retryCount: 0,
      isOutdated: false,
      canGenerate: true,
      isLoading: false,
      progress: 1,
    }) as unknown as Transcription;
    expect(serializeTranscription(record).result).toMatchObject({
      id: "t1",
      transcript: "headache",
      languages: [],
    });
  });
});
