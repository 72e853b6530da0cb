import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { subscribeKey } from "valtio/vanilla/utils";
import { RecorderStatus } from "../audio";
import { HttpError } from "../platform";
import { userSettings } from "../session";
import { actionRunner, type CreateConsultationRequest } from "./actionRunner";
import { createConsultation, restoreConsultation } from "./consultation";
import { documentStore } from "./documentStore";
import { createContextRecord } from "./records";
import {
  bindEngine,
  resetEngine,
  settle,
  transcriptionOf,
  type Engine,
} from "./testing/engineFixtures";
import type { FakeRecorder } from "./testing/fakeRecorder";
import { ArtifactType, ConsultationStatus, DictationStatus, type Consultation } from "./types";

let engine: Engine;
beforeEach(() => {
  engine = bindEngine();
  engine.cloud.on("POST", "/v1/consultations/summary", ({ body }) => ({
    body: {
      format: "html",
      summary: `<p>Summary ${(body as { templateId: string }).templateId}</p>`,
      templateId: (body as { templateId: string }).templateId,
    },
  }));
  engine.cloud.on("POST", "/v1/consultations/letter", ({ body }) => ({
    body: {
      format: "html",
      letter: "<p>Letter</p>",
      templateId: (body as { templateId: string }).templateId,
    },
  }));
});
afterEach(() => resetEngine());

const newConsultation = (args?: CreateConsultationRequest) =>
  actionRunner.run("create", "consultation", "chat", args);

/** Grants the microphone, records `seconds` and finishes, as the card does. */
async function record(fake: FakeRecorder, seconds: number, finish = true): Promise<void> {
  fake.grant();
  await settle();
  fake.recorder.durationSeconds = seconds;
  await fake.recorder.stop();
  if (finish) await fake.recorder.finish();
  await settle();
}

function statusesOf(consultation: Consultation): number[] {
  const seen: number[] = [];
  subscribeKey(consultation, "status", (status) => void seen.push(status));
  return seen;
}

/** A consultation whose transcript and summary are in. */
async function completedConsultation(): Promise<Consultation> {
  const consultation = newConsultation();
  await record(engine.recorders.last(), 12);
  expect(consultation.summary.result).toBeDefined();
  return consultation;
}

describe("a new consultation", () => {
  it("has its context and documents, and records once the microphone is granted", async () => {
    const consultation = newConsultation();
    const context = documentStore.findOne({ id: consultation.contextId }, "contexts")!;

    expect(consultation.status).toBe(ConsultationStatus.RECORDING);
    expect(consultation.id).toMatch(/^CST_[\w-]{21}$/);
    expect(context.id).toMatch(/^CTX_[\w-]{21}$/);
    expect(context).toMatchObject({
      selectedConsultationId: consultation.id,
      selectedTranscriptionId: consultation.transcription.id,
      selectedSummaryId: consultation.summary.id,
      selectedLetterId: consultation.letter.id,
      selectedCodesSuggestionId: consultation.codesSuggestion.id,
    });
    expect(documentStore.last("consultations")).toBe(consultation);
    expect(consultation.title).toMatch(/^Consultation: .*\d.*(AM|PM)/);

    const fake = engine.recorders.last();
    await settle();
    expect(fake.calls).toEqual([]);
    fake.grant();
    await settle();
    expect(fake.calls).toEqual(["start"]);
    expect(engine.wakeLock.request).toHaveBeenCalledTimes(1);
    // A later grant (after a retry) starts nothing more.
    fake.deny();
    await settle();
    fake.grant();
    await settle();
    expect(fake.calls).toEqual(["start"]);
  });

  it.each([
    { seconds: 5, status: RecorderStatus.STARTED, canCancel: true, canFinish: false },
    { seconds: 9.9, status: RecorderStatus.STOPPED, canCancel: true, canFinish: false },
    { seconds: 10, status: RecorderStatus.STOPPED, canCancel: false, canFinish: true },
    { seconds: 12, status: RecorderStatus.STARTED, canCancel: false, canFinish: false },
    // Being stored to be sent for transcription, or already sent: too late to cancel.
    { seconds: 5, status: RecorderStatus.FINISHING, canCancel: false, canFinish: false },
    {
      seconds: 5,
      status: RecorderStatus.FINISHED,
      consultation: ConsultationStatus.TRANSCRIBING,
      canCancel: false,
      canFinish: false,
    },
  ])("at $seconds s, recorder $status: cancel $canCancel, finish $canFinish", (row) => {
    const consultation = newConsultation();
    Object.assign(engine.recorders.last().recorder, {
      durationSeconds: row.seconds,
      status: row.status,
    });
    if (row.consultation !== undefined) consultation.status = row.consultation;
    expect(consultation.canCancel).toBe(row.canCancel);
    expect(consultation.canFinish).toBe(row.canFinish);
  });

  it("is cancelled within its first 10 seconds and leaves the store", async () => {
    const consultation = newConsultation();
    const fake = engine.recorders.last();
    fake.grant();
    await settle();
    fake.recorder.durationSeconds = 5;

    consultation.cancel();
    await settle();

    expect(consultation.status).toBe(ConsultationStatus.CANCELLED);
    expect(fake.recorder.status).toBe(RecorderStatus.CANCELLED);
    expect(fake.recorder.audioFileId).toBeNull();
    expect(engine.wakeLock.release).toHaveBeenCalledTimes(1);
    expect(documentStore.last("consultations")).toBeUndefined();
    expect(engine.transcribeAudio).not.toHaveBeenCalled();
  });

  it("cannot be cancelled from 10 seconds on", async () => {
    const consultation = newConsultation();
    await record(engine.recorders.last(), 10, false);
    consultation.cancel();
    expect(consultation.status).toBe(ConsultationStatus.RECORDING);
    expect(documentStore.last("consultations")).toBe(consultation);
  });

  it("is transcribed when finished and completes with the summary under the template read at creation", async () => {
    userSettings.summaryTemplateId = "tpl-at-creation";
    const consultation = newConsultation();
    const seen = statusesOf(consultation);
    userSettings.summaryTemplateId = "tpl-later";

    await record(engine.recorders.last(), 12);

    expect(engine.wakeLock.release).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([ConsultationStatus.TRANSCRIBING, ConsultationStatus.COMPLETED]);
    expect(consultation.transcription.result?.transcript).toBe("Hello there.");
    const requests = engine.cloud.requestsTo("POST", "/v1/consultations/summary");
    expect(requests.map((request) => (request.body as { templateId: string }).templateId)).toEqual([
      "tpl-at-creation",
    ]);
    expect(consultation.summary.result).toBe("<p>Summary tpl-at-creation</p>");
  });

  it.each([
    {
      case: "413",
      answer: () => Promise.reject(new HttpError(413, "")),
      status: ConsultationStatus.FILE_TOO_LARGE,
    },
    {
      case: "an empty transcript",
      answer: () => Promise.resolve(transcriptionOf("")),
      status: ConsultationStatus.NO_SPEECH_DETECTED,
    },
    {
      case: "the service's 500",
      answer: () => Promise.reject(new HttpError(500, "")),
      status: ConsultationStatus.TRANSCRIBING,
    },
    {
      case: "no connection",
      answer: () => Promise.reject(new TypeError("connection reset")),
      status: ConsultationStatus.TRANSCRIBING,
    },
  ])("a transcription failing with $case ends $status", async ({ answer, status }) => {
    engine.transcribeAudio.mockImplementation(answer);
    const consultation = newConsultation();
    await record(engine.recorders.last(), 12);
    expect(consultation.status).toBe(status);
    expect(consultation.transcription.error).toBeDefined();
    expect(engine.log.messages("error")).toContain("Failed to generate artifact");
    expect(engine.cloud.requestsTo("POST", "/v1/consultations/summary")).toHaveLength(0);
  });

  it("after failed transcriptions sends the same recording again, counting the failures, and completes", async () => {
    engine.transcribeAudio
      .mockRejectedValueOnce(new HttpError(500, ""))
      .mockRejectedValueOnce(new TypeError("connection reset"));
    const consultation = newConsultation();
    await record(engine.recorders.last(), 12);
    await consultation.generateTranscription();
    expect(consultation.status).toBe(ConsultationStatus.TRANSCRIBING);
    await consultation.generateTranscription();
    await settle();

    expect(consultation.status).toBe(ConsultationStatus.COMPLETED);
    const sent = engine.transcribeAudio.mock.calls.map(([request]) => request);
    expect(sent.map((request) => request.retryCount)).toEqual([0, 1, 2]);
    expect(new Set(sent.map((request) => request.audioData)).size).toBe(1);
    expect(sent[0].audioData).toBeInstanceOf(Blob);
  });

  it("made from stored audio is transcribing at once and never opens the microphone", async () => {
    const consultation = newConsultation({ existingAudioFileId: "audio-1" });
    expect(consultation.status).toBe(ConsultationStatus.TRANSCRIBING);
    const fake = engine.recorders.last();
    expect(fake.options.audioFileId).toBe("audio-1");
    fake.grant();
    await settle();
    expect(fake.calls).toEqual([]);
    expect(engine.wakeLock.request).not.toHaveBeenCalled();
  });

  it("from an EHR launch carries the launch's metadata and the patient's name in its title", () => {
    const metadata = {
      patientName: "  Ann Bee ",
      ehr: { name: "epic" as const, encounterId: "E1" },
    };
    const consultation = newConsultation({ initial: { metadata } });
    expect(consultation.metadata).toEqual(metadata);
    expect(consultation.title).toBe("Consultation: Ann Bee");
    expect(consultation.summary.source.consultationMetadata).toEqual(metadata);
  });
});

describe("documents of a consultation", () => {
  it("generateLetter reuses the selected letter, and makes and selects a new one for another template", async () => {
    const consultation = await completedConsultation();
    const context = documentStore.findOne({ id: consultation.contextId }, "contexts")!;
    const first = consultation.letter;

    await consultation.generateLetter();
    await settle();
    expect(consultation.letter).toBe(first);
    expect(first.result).toBe("<p>Letter</p>");
    // Neither without a result nor outdated: nothing is asked again.
    await consultation.generateLetter();
    await settle();
    expect(engine.cloud.requestsTo("POST", "/v1/consultations/letter")).toHaveLength(1);

    await consultation.generateLetter("letter-b");
    await settle();
    expect(consultation.letter).not.toBe(first);
    expect(context.selectedLetterId).toBe(consultation.letter.id);
    expect(consultation.status).toBe(ConsultationStatus.GENERATING);
    expect(
      engine.cloud
        .requestsTo("POST", "/v1/consultations/letter")
        .map((request) => (request.body as { templateId: string }).templateId),
    ).toEqual(["unknown-letter", "letter-b"]);

    // Back to the first template: the held letter, not a new one.
    await consultation.generateLetter("unknown-letter");
    expect(consultation.letter).toBe(first);
  });

  it("generateSummary with another template points the letter and the codes at the new summary", async () => {
    const consultation = await completedConsultation();
    const context = documentStore.findOne({ id: consultation.contextId }, "contexts")!;
    const first = consultation.summary;
    await consultation.generateLetter();
    await settle();
    expect(consultation.letter.isOutdated).toBe(false);

    await consultation.generateSummary("tpl-b");
    await settle();

    const next = consultation.summary;
    expect(next).not.toBe(first);
    expect(next.result).toBe("<p>Summary tpl-b</p>");
    expect(context.selectedSummaryId).toBe(next.id);
    expect(consultation.letter.source.summaryStore).toBe(next);
    expect(consultation.codesSuggestion.source).toBe(next);
    expect(consultation.letter.isOutdated).toBe(true);
    expect(consultation.codesSuggestion.isOutdated).toBe(true);

    // The first template's summary is found again, not remade.
    await consultation.generateArtifact(ArtifactType.CONSULTATION_SUMMARY, first.key);
    expect(consultation.summary).toBe(first);
    expect(engine.cloud.requestsTo("POST", "/v1/consultations/summary")).toHaveLength(2);
  });

  it("setMetadata changes the title and outdates the letter, not the codes", async () => {
    const consultation = await completedConsultation();
    await consultation.generateLetter();
    await settle();

    consultation.setMetadata({ patientName: "Cy Dee" });
    await settle();

    expect(consultation.title).toBe("Consultation: Cy Dee");
    expect(consultation.summary.source.consultationMetadata.patientName).toBe("Cy Dee");
    expect(consultation.letter.source.consultationMetadata.patientName).toBe("Cy Dee");
    expect(consultation.letter.isOutdated).toBe(true);
    expect(consultation.codesSuggestion.source).toBe(consultation.summary);

    await consultation.generateLetter();
    await settle();
    const last = engine.cloud.requestsTo("POST", "/v1/consultations/letter").at(-1)!;
    expect((last.body as { consultationMetadata: object }).consultationMetadata).toEqual({
      patientName: "Cy Dee",
    });
  });

  it("generateArtifact with the transcript does nothing", async () => {
    const consultation = await completedConsultation();
    const requests = engine.cloud.requests.length;
    await consultation.generateArtifact(ArtifactType.CONSULTATION_TRANSCRIPT);
    await settle();
    expect(engine.cloud.requests).toHaveLength(requests);
    expect(engine.transcribeAudio).toHaveBeenCalledTimes(1);
  });
});

describe("restoring", () => {
  it("refuses a context that is not held", () => {
    expect(() => createConsultation({ contextId: "CTX_missing" })).toThrow("Context not found");
  });

  it("a restored consultation finds its documents and neither records nor transcribes", async () => {
    const made = await completedConsultation();
    const context = createContextRecord({ initial: { id: "CTX_restored" } });
    await documentStore.upsert("contexts", context);
    const restored = restoreConsultation({
      contextId: context.id,
      initial: { id: made.id, status: ConsultationStatus.COMPLETED, audioFileId: "audio-9" },
    });
    const fake = engine.recorders.last();
    fake.grant();
    await settle();

    expect(restored.status).toBe(ConsultationStatus.COMPLETED);
    expect(restored.transcription).toBe(made.transcription);
    expect(restored.summary).toBe(made.summary);
    expect(fake.options.audioFileId).toBe("audio-9");
    expect(fake.calls).toEqual([]);
    expect(engine.transcribeAudio).toHaveBeenCalledTimes(1);
  });
});

describe("a dictation", () => {
  // The editor's code comes with the first dictation that needs it; loaded once here, each later
  // import comes within the turns that `settle` waits, as it would from the page's own files.
  beforeAll(async () => {
    await Promise.all([import("@tiptap/react"), import("@tiptap/starter-kit")]);
  });

  it("records on grant, puts the transcript's plain text on the clipboard and completes", async () => {
    engine.transcribeAudio.mockResolvedValue(
      transcriptionOf("<p>First line.</p><p>Second line.</p>", { wordCount: 4 }),
    );
    const dictation = actionRunner.run("create", "dictation");
    const context = documentStore.findOne({ id: dictation.contextId }, "contexts")!;
    expect(dictation.id).toMatch(/^DCT_/);
    expect(dictation.title).toMatch(/^Dictation: /);
    expect(context.selectedDictationId).toBe(dictation.id);
    expect(context.selectedTranscriptionId).toBe(dictation.transcription.id);
    expect(dictation.transcription.type).toBe(ArtifactType.DICTATION_TRANSCRIPT);

    const fake = engine.recorders.last();
    fake.grant();
    await settle();
    fake.recorder.durationSeconds = 3;
    await fake.recorder.stop();
    expect(dictation.canFinish).toBe(true);
    await fake.recorder.finish();
    await settle();

    expect(engine.clipboard.writeText).toHaveBeenCalledWith("First line.\n\nSecond line.");
    expect(dictation.status).toBe(DictationStatus.COMPLETED);
    expect(dictation.wordCount).toBe(4);
    expect(engine.wakeLock.release).toHaveBeenCalledTimes(1);
  });

  it.each([
    {
      case: "the transcription answers no speech",
      answer: () => Promise.resolve(transcriptionOf("")),
      status: DictationStatus.NO_SPEECH_DETECTED,
    },
    {
      case: "the service fails",
      answer: () => Promise.reject(new HttpError(502, "")),
      status: DictationStatus.TRANSCRIBING,
    },
  ])("when $case it ends $status", async ({ answer, status }) => {
    engine.transcribeAudio.mockImplementation(answer);
    const dictation = actionRunner.run("create", "dictation");
    await record(engine.recorders.last(), 4);
    expect(dictation.status).toBe(status);
    expect(engine.log.messages("error")).toContain("Failed to generate artifact");
  });

  it("sends the recording again after a failure and completes", async () => {
    engine.transcribeAudio.mockRejectedValueOnce(new TypeError("connection reset"));
    const dictation = actionRunner.run("create", "dictation");
    await record(engine.recorders.last(), 4);
    await dictation.generateTranscription();
    await settle();
    expect(dictation.status).toBe(DictationStatus.COMPLETED);
    expect(engine.transcribeAudio.mock.calls.map(([request]) => request.retryCount)).toEqual([
      0, 1,
    ]);
  });

  it("completes when the clipboard refuses, and tells that the copy failed", async () => {
    engine.clipboard.writeText.mockRejectedValue(new Error("no clipboard"));
    const dictation = actionRunner.run("create", "dictation");
    await record(engine.recorders.last(), 4);
    expect(dictation.status).toBe(DictationStatus.COMPLETED);
    expect(dictation.copyFailed).toBe(true);
    expect(engine.log.messages("error")).toContain("no clipboard");
  });
});
