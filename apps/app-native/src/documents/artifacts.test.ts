import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { audioStorage } from "../audio";
import { FeatureFlag, featureFlagStore } from "../session";
import { deferredAnswer } from "../session/testing/fakes";
import {
  createCodesSuggestion,
  createLetter,
  createSummary,
  createTranscription,
} from "./artifacts";
import { createFakeRecorder } from "./testing/fakeRecorder";
import {
  bindEngine,
  resetEngine,
  settle,
  transcriptionOf,
  type Engine,
} from "./testing/engineFixtures";
import { ArtifactType, type Summary, type Transcription } from "./types";

let engine: Engine;
beforeEach(() => {
  engine = bindEngine();
});
afterEach(() => resetEngine());

const scope = { contextId: "CTX_1", scopeId: "CST_1" };
const metadata = { patientName: "Ann Bee" };

function transcriptionWith(transcript: string | null, audioFileId?: string): Transcription {
  const transcription = createTranscription({
    ...scope,
    type: ArtifactType.CONSULTATION_TRANSCRIPT,
    source: createFakeRecorder({ audioFileId }).recorder,
  });
  if (transcript !== null) transcription.result = transcriptionOf(transcript);
  return transcription;
}

const summaryOf = (transcription: Transcription, key?: string) =>
  createSummary({
    ...scope,
    key,
    type: ArtifactType.CONSULTATION_SUMMARY,
    source: { consultationMetadata: metadata, transcription },
  });

function summaryWithResult(html = "<p>Summary.</p>"): Summary {
  const summary = summaryOf(transcriptionWith("Hello."));
  summary.result = html;
  return summary;
}

describe("summary", () => {
  it.each([
    {
      case: "an HTML answer is kept as it is",
      answer: { format: "html", summary: "<h2>Plan</h2><p>Rest.</p>", templateId: "tpl-used" },
      result: "<h2>Plan</h2><p>Rest.</p>",
    },
    {
      case: "a plain-text answer becomes paragraphs",
      answer: { format: "text", summary: "One. Two.\nThree.", templateId: "tpl-used" },
      result: "<p>One. Two.</p>\n<p>Three.</p>",
    },
  ])("$case", async ({ answer, result }) => {
    engine.cloud.on("POST", "/v1/consultations/summary", { body: answer });
    const transcription = transcriptionWith("Hello there.");
    const summary = summaryOf(transcription, "tpl-asked");
    expect(summary.canGenerate).toBe(true);

    await summary.generate();

    expect(summary).toMatchObject({ result, key: "tpl-used", isLoading: false, progress: 1 });
    const [request] = engine.cloud.requestsTo("POST", "/v1/consultations/summary");
    expect(request.headers["x-retry-count"]).toBe("0");
    expect(request.body).toEqual({
      consultationMetadata: metadata,
      transcription: transcriptionOf("Hello there."),
      templateId: "tpl-asked",
    });
  });

  it("counts failures over its life and sends the count with each request", async () => {
    const answers = [
      { status: 500, body: { message: "broken" } },
      { body: { format: "html", summary: "<p>S</p>", templateId: "tpl-used" } },
      { body: { format: "text", summary: "\n\n", templateId: "tpl-other" } },
    ];
    engine.cloud.on("POST", "/v1/consultations/summary", () => answers.shift()!);
    const summary = summaryOf(transcriptionWith("Hello."), "tpl-asked");
    const outcomes: string[] = [];
    const callbacks = {
      onStart: () => void outcomes.push("start"),
      onSuccess: (result: string) => void outcomes.push(`success ${result}`),
      onError: (error: Error) => void outcomes.push(`error ${error.message}`),
    };

    await summary.generate(callbacks);
    expect(summary.error?.cause).toEqual({ message: "broken" });
    expect(summary.retryCount).toBe(1);
    await summary.generate(callbacks);
    expect(summary).toMatchObject({ result: "<p>S</p>", error: undefined, retryCount: 1 });
    // Only line feeds: an empty text, a failure; the key follows the answer all the same.
    await summary.generate(callbacks);
    expect((summary.error?.cause as Error).message).toBe("invalid result data");
    expect(summary).toMatchObject({ result: undefined, retryCount: 2, key: "tpl-other" });

    expect(
      engine.cloud
        .requestsTo("POST", "/v1/consultations/summary")
        .map((request) => [
          request.headers["x-retry-count"],
          (request.body as { templateId: string }).templateId,
        ]),
    ).toEqual([
      ["0", "tpl-asked"],
      ["1", "tpl-asked"],
      ["1", "tpl-asked"],
    ]);
    expect(outcomes).toEqual([
      "start",
      "error Failed to generate artifact",
      "start",
      "success <p>S</p>",
      "start",
      "error Failed to generate artifact",
    ]);
  });

  it.each([
    {
      case: "the older answers after the newer",
      order: ["newer", "older"],
      answers: { older: "old", newer: "new" },
      outcome: { result: "<p>new</p>", error: undefined, retryCount: 0 },
    },
    {
      case: "the older fails after the newer succeeded",
      order: ["newer", "older"],
      answers: { older: 500, newer: "new" },
      outcome: { result: "<p>new</p>", error: undefined, retryCount: 0 },
    },
    {
      case: "the older succeeds while the newer is pending, then the newer fails",
      order: ["older", "newer"],
      answers: { older: "old", newer: 500 },
      outcome: { result: undefined, retryCount: 1 },
    },
  ] as const)("keeps the newest attempt's outcome: $case", async ({ order, answers, outcome }) => {
    const pending = { older: deferredAnswer(), newer: deferredAnswer() };
    const queue = [pending.older, pending.newer];
    engine.cloud.on("POST", "/v1/consultations/summary", () => queue.shift()!.route());
    const summary = summaryOf(transcriptionWith("Hello."));
    const outcomes: string[] = [];
    const callbacks = (name: string) => ({
      onSuccess: (result: string) => void outcomes.push(`${name} ${result}`),
      onError: () => void outcomes.push(`${name} failed`),
    });
    const attempts = {
      older: summary.generate(callbacks("older")),
      newer: (await settle(), summary.generate(callbacks("newer"))),
    };
    await settle();

    for (const name of order) {
      const answer = answers[name];
      pending[name].release(
        typeof answer === "number"
          ? { status: answer, body: { message: "broken" } }
          : { body: { format: "text", summary: answer, templateId: `t-${name}` } },
      );
      await attempts[name];
      if (name === "older" && order[1] === "newer") expect(summary.isLoading).toBe(true);
    }

    expect(summary).toMatchObject({ ...outcome, isLoading: false });
    if (typeof answers.newer === "string") expect(summary.key).toBe("t-newer");
    const newer = answers.newer;
    expect(outcomes).toEqual([
      typeof newer === "number" ? "newer failed" : `newer <p>${newer}</p>`,
    ]);
  });

  it("becomes ready when its transcript gets a result, also one of a new source", async () => {
    const summary = summaryOf(transcriptionWith(null));
    expect(summary.canGenerate).toBe(false);
    await summary.generate();
    expect((summary.error?.cause as Error).message).toBe("No transcription result provided");

    const other = transcriptionWith(null);
    summary.source = { consultationMetadata: metadata, transcription: other };
    await settle();
    other.result = transcriptionOf("Now.");
    await settle();
    expect(summary.canGenerate).toBe(true);
    expect(summary.isOutdated).toBe(false);
  });
});

describe("letter", () => {
  it("is ready and outdated when its summary's result is set, and fails while it is regenerated", async () => {
    const summary = summaryOf(transcriptionWith("Hello."));
    const letter = createLetter({
      ...scope,
      key: "letter-asked",
      type: ArtifactType.CONSULTATION_LETTER,
      source: { consultationMetadata: metadata, summaryStore: summary },
    });
    expect(letter).toMatchObject({ canGenerate: false, isOutdated: false, key: "letter-asked" });

    summary.result = "<p>Summary.</p>";
    await settle();
    expect(letter).toMatchObject({ canGenerate: true, isOutdated: true });

    engine.cloud.on("POST", "/v1/consultations/letter", {
      body: { format: "text", letter: "Dear colleague. Thanks.", templateId: "letter-used" },
    });
    await letter.generate();
    expect(letter).toMatchObject({
      result: "<p>Dear colleague. Thanks.</p>",
      key: "letter-used",
      isOutdated: false,
    });
    expect(engine.cloud.requestsTo("POST", "/v1/consultations/letter")[0].body).toEqual({
      consultationMetadata: metadata,
      summary: { content: "<p>Summary.</p>" },
      templateId: "letter-asked",
    });

    // The summary is generated again: its result is gone until the answer comes.
    const summaryAnswer = deferredAnswer();
    engine.cloud.on("POST", "/v1/consultations/summary", summaryAnswer.route);
    const regenerating = summary.generate();
    await letter.generate();
    expect(letter).toMatchObject({ isLoading: false, retryCount: 1, result: undefined });
    expect((letter.error?.cause as Error).message).toBe("No summary result provided");
    expect(engine.cloud.requestsTo("POST", "/v1/consultations/letter")).toHaveLength(1);

    summaryAnswer.release({ body: { format: "html", summary: "<p>New</p>", templateId: "t" } });
    await regenerating;
    await settle();
    expect(letter.isOutdated).toBe(true);
  });
});

describe("code suggestions", () => {
  it("sends the summary as a note and takes the coding system of the answer", async () => {
    engine.cloud.on("POST", "/v1/codes/suggest", {
      body: {
        codingSystem: { name: "icd10", displayName: "ICD-10" },
        codes: [{ name: "J06", displayName: "J06.9", label: "Upper respiratory infection" }],
      },
    });
    const summary = summaryWithResult();
    const codes = createCodesSuggestion({
      ...scope,
      key: "snomed",
      type: ArtifactType.CONSULTATION_CODES,
      source: summary,
    });
    expect(codes.canGenerate).toBe(true);

    await codes.generate();

    expect(codes.result).toBe(
      "<p><i>ICD-10 codes suggested for this consultation:</i></p> " +
        "<p>[<strong>J06.9</strong>] Upper respiratory infection</p>",
    );
    expect(codes.key).toBe("icd10");
    const [request] = engine.cloud.requestsTo("POST", "/v1/codes/suggest");
    expect(request.body).toEqual({
      codingSystem: { name: "snomed" },
      document: { body: "<p>Summary.</p>", type: "note" },
    });

    codes.source = summaryWithResult("<p>Other.</p>");
    await settle();
    expect(codes.isOutdated).toBe(true);
  });
});

describe("restored documents", () => {
  it.each([
    { case: "loading without a result", initial: { isLoading: true, progress: 0.4 }, progress: 0 },
    {
      case: "loading with a result",
      initial: { isLoading: true, result: "<p>S</p>" },
      progress: 1,
    },
    { case: "with an error", initial: { error: new Error("x"), progress: 0.3 }, progress: 1 },
  ])("come back idle: $case", ({ initial, progress }) => {
    const summary = createSummary({
      ...scope,
      type: ArtifactType.CONSULTATION_SUMMARY,
      source: { consultationMetadata: {}, transcription: transcriptionWith(null) },
      initial: { id: "SMY_stored", retryCount: 2, ...initial },
    });
    expect(summary).toMatchObject({ id: "SMY_stored", retryCount: 2, isLoading: false, progress });
  });
});

describe("transcript", () => {
  const recording = () => new Blob(["ID3 audio"], { type: "audio/mpeg" });

  it.each([
    { case: "a recording", filePath: undefined, flag: false, kept: true },
    {
      case: "a recording while audio storage is off",
      filePath: undefined,
      flag: true,
      kept: false,
    },
    { case: "a file dropped from disk", filePath: "/home/a b/c.mp3", flag: false, kept: false },
  ])("after success, $case is kept: $kept", async ({ filePath, flag, kept }) => {
    featureFlagStore.featureFlags = {
      ...featureFlagStore.featureFlags,
      [FeatureFlag.CONFIGURE_DISABLE_AUDIO_STORAGE]: flag,
    };
    const audioFileId = await audioStorage.insert(recording(), { durationMs: 4000, filePath });
    const transcription = transcriptionWith(null, audioFileId);

    await transcription.generate();

    expect(transcription.result?.transcript).toBe("Hello there.");
    const [request] = engine.transcribeAudio.mock.calls[0];
    expect(request).toMatchObject({
      endpoint: "http://localhost:6060/v1/transcriptions",
      accessToken: "access-1",
      filePath,
      retryCount: 0,
    });
    expect(request.audioData instanceof Blob).toBe(filePath === undefined);
    await settle();
    expect((await audioStorage.get(audioFileId)) !== undefined).toBe(kept);
    expect(transcription.source.audioFileId).toBe(kept ? audioFileId : null);

    if (!kept) {
      await transcription.generate();
      expect((transcription.error?.cause as Error).message).toBe("No audio file id provided");
    }
  });

  it.each([
    { case: "an empty transcript", answer: transcriptionOf(""), message: "Empty transcript" },
    { case: "a null transcript", answer: transcriptionOf(null), message: "Empty transcript" },
  ])("fails on $case and keeps the audio", async ({ answer, message }) => {
    engine.transcribeAudio.mockResolvedValue(answer);
    const audioFileId = await audioStorage.insert(recording(), { durationMs: 4000 });
    const transcription = transcriptionWith(null, audioFileId);
    await transcription.generate();
    expect((transcription.error?.cause as Error).message).toBe(message);
    expect(await audioStorage.get(audioFileId)).toBeDefined();
    expect(transcription.source.audioFileId).toBe(audioFileId);
  });

  it("fails without asking when the audio is not stored", async () => {
    const transcription = transcriptionWith(null, "missing-id");
    await transcription.generate();
    expect((transcription.error?.cause as Error).message).toBe("No audio file with id missing-id");
    expect(engine.transcribeAudio).not.toHaveBeenCalled();
  });
});
