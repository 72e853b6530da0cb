import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ArtifactType, documentStore } from "../documents";
import { resetEngine, settle } from "../documents/testing/engineFixtures";
import { recordEvents } from "../monitoring/testing/recordEvents";
import { setFlags } from "../session/testing/fakes";
import { createConsultationDocuments, createDictationDocuments } from "./documentModels";
import {
  bindScreen,
  completedConsultation,
  completedDictation,
  type Screen,
} from "./testing/screenFixtures";

let screen: Screen;
beforeEach(() => {
  screen = bindScreen();
});
afterEach(() => resetEngine());

const ids = (documents: readonly { id: string }[]) => documents.map((document) => document.id);

describe("ConsultationDocuments", () => {
  it.each([
    {
      coding: false,
      listed: ["consultation:transcript", "consultation:summary", "consultation:letter"],
    },
    {
      coding: true,
      listed: [
        "consultation:transcript",
        "consultation:summary",
        "consultation:letter",
        "consultation:codes",
      ],
    },
  ])(
    "lists the codes only with medical coding on ($coding), read once",
    async ({ coding, listed }) => {
      setFlags({ "feature-medical-coding": coding });
      const consultation = await completedConsultation(screen);
      const model = createConsultationDocuments(consultation.id, ArtifactType.CONSULTATION_CODES)!;
      setFlags({ "feature-medical-coding": !coding });
      expect(ids(model.documents)).toEqual(listed);
      expect(model.selectedDocument?.id).toBe(coding ? "consultation:codes" : undefined);
      model.dispose();
    },
  );

  it("builds each record from its document and follows it", async () => {
    const consultation = await completedConsultation(screen, "Line one");
    const model = createConsultationDocuments(consultation.id, ArtifactType.CONSULTATION_SUMMARY)!;
    expect(model.transcription).toEqual({
      id: "consultation:transcript",
      scopeId: consultation.id,
      title: "Transcript",
      editable: false,
      disabled: false,
      content: "Line one",
      templateId: "unknown-transcript",
      isLoading: false,
      isOutdated: false,
    });
    expect(model.summary).toMatchObject({
      title: "Summary",
      editable: true,
      content: "<section><h2>Plan</h2><p>Summary unknown-summary-template</p></section>",
      templateId: "unknown-summary-template",
    });
    // The letter can be generated once the summary is in; it has no content yet.
    expect(model.letter).toMatchObject({ title: "Letter", disabled: false, content: "" });

    consultation.summary.userFeedback = "positive";
    await settle();
    expect(model.summary.userFeedback).toBe("positive");

    // Another template's summary takes the place of the first: the record follows the new one.
    await consultation.generateArtifact(ArtifactType.CONSULTATION_SUMMARY, "soap");
    await settle();
    expect(model.summary.templateId).toBe("soap");
    expect(model.summary.content).toContain("Summary soap");
    const first = documentStore.findOne({ key: "unknown-summary-template" }, "summaries")!;
    first.result = "<p>changed</p>";
    await settle();
    expect(model.summary.templateId).toBe("soap");

    model.dispose();
    consultation.summary.result = "<p>after dispose</p>";
    await settle();
    expect(model.summary.content).not.toContain("after dispose");
    model.resume();
    expect(model.summary.content).toBe("<p>after dispose</p>");
    model.dispose();
  });

  it("writes content into the scope's document of the template, and nowhere for an unknown one", async () => {
    const consultation = await completedConsultation(screen);
    const other = await completedConsultation(screen);
    const model = createConsultationDocuments(consultation.id, ArtifactType.CONSULTATION_SUMMARY)!;
    const results = () =>
      [...documentStore.state.summaries.values(), ...documentStore.state.letters.values()].map(
        (document) => document.result,
      );
    const before = results();

    model.setDocumentContent("no-such-template", "<p>lost</p>");
    expect(results()).toEqual(before);

    model.setDocumentContent("unknown-summary-template", "<p>edited</p>");
    expect(consultation.summary.result).toBe("<p>edited</p>");
    expect(other.summary.result).not.toBe("<p>edited</p>");
    model.dispose();
  });

  it('sends "viewed-<id>" on a selection', async () => {
    const events = recordEvents();
    const consultation = await completedConsultation(screen);
    const model = createConsultationDocuments(consultation.id, ArtifactType.CONSULTATION_SUMMARY)!;
    model.setSelectedDocumentId(ArtifactType.CONSULTATION_LETTER);
    expect(model.selectedDocument?.title).toBe("Letter");
    expect(events.names()).toContain("viewed-consultation:letter");
    model.dispose();
  });

  it("is not made for an id the store does not hold", () => {
    expect(
      createConsultationDocuments("CST_missing", ArtifactType.CONSULTATION_SUMMARY),
    ).toBeUndefined();
    expect(
      createDictationDocuments("DCT_missing", ArtifactType.DICTATION_TRANSCRIPT),
    ).toBeUndefined();
  });
});

describe("DictationDocuments", () => {
  it("holds the read-only transcript alone and never writes", async () => {
    const dictation = await completedDictation(screen, "Dictated text.");
    const model = createDictationDocuments(dictation.id, ArtifactType.DICTATION_TRANSCRIPT)!;
    expect(ids(model.documents)).toEqual(["dictation:transcript"]);
    expect(model.transcription).toMatchObject({
      title: "Transcript",
      editable: false,
      content: "Dictated text.",
    });
    model.setDocumentContent(dictation.transcription.key, "<p>x</p>");
    expect(dictation.transcription.result?.transcript).toBe("Dictated text.");
    model.dispose();
  });
});
