import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { actionRunner, type ConsultationMetadata } from "../documents";
import { resetEngine, settle } from "../documents/testing/engineFixtures";
import { cleanup } from "../kit/testing/render";
import { click, getByText, queryAllByText, waitFor } from "../kit/testing/interactions";
import { recordEvents } from "../monitoring/testing/recordEvents";
import type { EhrLaunchToken } from "../platform";
import { authStore } from "../session";
import { patientChangedText } from "./DocumentEhrControls";
import { feedbackCompletions } from "./DocumentFeedback";
import {
  bindScreen,
  completedConsultation,
  renderDocuments,
  type Screen,
} from "./testing/screenFixtures";

let screen: Screen;
beforeEach(() => {
  screen = bindScreen();
  feedbackCompletions.clear();
});
afterEach(async () => {
  await cleanup();
  authStore.ehrToken = null;
  await resetEngine();
});

const pageText = () => document.body.textContent;
const summaryPath = (id: string) => `/consultations/${id}/documents/consultation:summary`;
const prompt = "Was this output useful?";
const thanks = "Thank you for your feedback!";
const button = (label: string) =>
  document.querySelector<HTMLButtonElement>(`button[aria-label='${label}']`)!;

describe("DocumentFeedback", () => {
  it.each([
    { answer: "Useful", feedback: "positive", thanked: true },
    { answer: "Dismiss", feedback: "skipped", thanked: false },
  ])("$answer records $feedback on the document and in monitoring", async (row) => {
    const events = recordEvents();
    const consultation = await completedConsultation(screen);
    await renderDocuments(summaryPath(consultation.id));
    expect(pageText()).toContain(prompt);

    await click(row.answer === "Dismiss" ? getByText("Dismiss") : button(row.answer));
    await waitFor(() => expect(events.names()).toContain("document-feedback"));
    expect(consultation.summary.userFeedback).toBe(row.feedback);
    expect(pageText().includes(thanks)).toBe(row.thanked);
    expect(pageText()).not.toContain(prompt);
    const { data } = events.events.find((event) => event.name === "document-feedback")!;
    expect(data).toEqual({
      documentTitle: "Summary",
      documentHash: expect.stringMatching(/^[0-9a-f]{64}$/) as unknown,
      documentId: "consultation:summary",
      templateId: "unknown-summary-template",
      isCustomTemplate: false,
      feedback: row.feedback,
    });
  });

  it("asks once per document type and template until restart", async () => {
    const first = await completedConsultation(screen);
    await renderDocuments(summaryPath(first.id));
    await click(getByText("Dismiss"));
    await cleanup();

    const second = await completedConsultation(screen);
    await renderDocuments(summaryPath(second.id));
    expect(pageText()).not.toContain(prompt);
    await cleanup();

    // Another template of the same type is asked about.
    await second.generateArtifact("consultation:summary", "soap");
    await settle();
    await renderDocuments(summaryPath(second.id));
    expect(pageText()).toContain(prompt);
  });

  it("asks why on thumbs down and sends the ticked reasons", async () => {
    const events = recordEvents();
    const consultation = await completedConsultation(screen);
    await renderDocuments(summaryPath(consultation.id));
    await click(button("Not useful"));
    expect(pageText()).toContain("Can you tell us why you didn't find this useful?");
    expect(getByText("Submit").disabled).toBe(true);

    const errors = [...document.querySelectorAll<HTMLButtonElement>("[role=checkbox]")][0];
    await click(errors);
    await click(getByText("Submit"));
    await waitFor(() =>
      expect(events.events.filter((event) => event.name === "document-feedback")).toHaveLength(2),
    );
    const sent = events.events
      .filter((event) => event.name === "document-feedback")
      .map(({ data }) => data as { feedback: string; reasons?: string[] });
    expect(sent.map(({ feedback, reasons }) => ({ feedback, reasons }))).toEqual([
      { feedback: "negative", reasons: undefined },
      { feedback: "negative", reasons: ["errors"] },
    ]);
    expect(consultation.summary.userFeedback).toBe("negative");
    expect(pageText()).toContain(thanks);
  });
});

describe("DocumentEhrControls", () => {
  const launched = (more: Partial<ConsultationMetadata> = {}): ConsultationMetadata => ({
    patientName: "Ada Lovelace",
    patientDoB: "10/12/1815",
    patientMrn: "PAT-1",
    ehr: { name: "epic", encounterId: "" },
    ...more,
  });

  const ehrLaunch = {
    access_token: "ehr-access",
    refresh_token: "r",
    expires_in: 300,
    token_type: "Bearer",
    scope: "launch",
    patient: { fhirId: "PAT-1", firstName: "Ada", lastName: "Lovelace", dob: "10/12/1815" },
    encounter: "",
  } satisfies EhrLaunchToken;

  async function launchedConsultation(
    metadata: ConsultationMetadata,
    launch: EhrLaunchToken | null = ehrLaunch,
  ) {
    const consultation = actionRunner.run("create", "consultation", "chat", {
      initial: { metadata, ehrLaunch: launch ?? undefined },
    });
    const fake = screen.recorders.last();
    fake.grant();
    await settle();
    fake.recorder.durationSeconds = 12;
    await fake.recorder.stop();
    await fake.recorder.finish();
    await settle();
    return consultation;
  }

  const failureText = "We were unable to save to your EHR. Please copy to record manually.";

  it.each([
    {
      name: "an empty encounter id is left out; 200 is a success",
      encounterId: "",
      launch: true,
      answer: { status: 200, body: {} },
      sent: { note: expect.stringContaining("Summary") as unknown },
      label: "Saved to record",
      mark: "Saved",
      error: null,
      log: "Saved note to EHR",
    },
    {
      name: "an encounter id goes along; 403 is a failure",
      encounterId: "ENC-9",
      launch: true,
      answer: { status: 403, body: {} },
      sent: { note: expect.stringContaining("Summary") as unknown, encounter: "ENC-9" },
      label: "Unable to save",
      mark: "Not saved",
      error: failureText,
      log: "Failed to save note to EHR",
    },
    {
      name: "a request that throws is a failure",
      encounterId: "",
      launch: true,
      answer: () => {
        throw new Error("connection refused");
      },
      sent: { note: expect.stringContaining("Summary") as unknown },
      label: "Unable to save",
      mark: "Not saved",
      error: failureText,
      log: "Unable to save note to EHR",
    },
    {
      name: "a consultation whose launch is not held (restored) sends nothing",
      encounterId: "ENC-9",
      launch: false,
      answer: { status: 200, body: {} },
      sent: undefined,
      label: "Unable to save",
      mark: "Not saved",
      error: failureText,
      log: "No EHR token found",
    },
  ])("$name", async (row) => {
    // A later launch for another patient changes nothing for this consultation.
    authStore.ehrToken = {
      ...ehrLaunch,
      access_token: "later",
      patient: { ...ehrLaunch.patient, fhirId: "PAT-2" },
    };
    screen.cloud.on("PUT", "/v1/epic/patients/PAT-1/note", row.answer);
    const consultation = await launchedConsultation(
      launched({ ehr: { name: "epic", encounterId: row.encounterId } }),
      row.launch ? ehrLaunch : null,
    );
    await renderDocuments(summaryPath(consultation.id));
    expect(pageText()).toContain("Ada Lovelace");
    expect(pageText()).toContain("reviewed and verified");

    await click(getByText("Approve & Write to record"));
    await waitFor(() => getByText(row.label));
    const requests = screen.cloud.requestsTo("PUT", "/v1/epic/patients/PAT-1/note");
    expect(requests.map((request) => request.body)).toEqual(row.sent ? [row.sent] : []);
    if (row.sent) expect(requests[0].headers["x-epic-authorization"]).toBe("ehr-access");
    expect(getByText(row.label).disabled).toBe(true);
    expect(document.querySelector(`[aria-label='${row.mark}']`)).not.toBeNull();
    expect(consultation.metadata.ehr).toMatchObject({ isComplete: true, error: row.error });
    if (row.error) expect(pageText()).toContain(row.error);
    expect(screen.log.messages()).toContain(row.log);
  });

  it("files nothing while the MRN names another patient than the launch, and says why", async () => {
    screen.cloud.on("PUT", "/v1/epic/patients/PAT-1/note", { body: {} });
    screen.cloud.on("PUT", "/v1/epic/patients/PAT-9/note", { body: {} });
    const consultation = await launchedConsultation(launched());
    consultation.setMetadata({ patientMrn: "PAT-9" });
    await renderDocuments(summaryPath(consultation.id));

    await click(getByText("Approve & Write to record"));
    await waitFor(() => expect(pageText()).toContain(patientChangedText));
    expect(screen.cloud.requests.filter((request) => request.method === "PUT")).toEqual([]);
    expect(consultation.metadata.ehr?.isComplete).toBeFalsy();

    // With the launched patient back, the same button files to that patient.
    await act(async () => {
      consultation.setMetadata({ patientMrn: "PAT-1" });
      await Promise.resolve();
    });
    await click(getByText("Approve & Write to record"));
    await waitFor(() => getByText("Saved to record"));
    expect(screen.cloud.requestsTo("PUT", "/v1/epic/patients/PAT-1/note")).toHaveLength(1);
    expect(pageText()).not.toContain(patientChangedText);
  });

  it("files the edits typed just before the click", async () => {
    screen.cloud.on("PUT", "/v1/epic/patients/PAT-1/note", { body: {} });
    const consultation = await launchedConsultation(launched());
    await renderDocuments(summaryPath(consultation.id));
    const dom = document.querySelector<HTMLElement & { editor?: import("@tiptap/react").Editor }>(
      ".ProseMirror",
    )!;
    await act(async () => {
      dom.editor!.chain().focus("end").insertContent(" Reviewed.").run();
      await Promise.resolve();
    });
    await click(getByText("Approve & Write to record"));
    await waitFor(() => getByText("Saved to record"));
    const [request] = screen.cloud.requestsTo("PUT", "/v1/epic/patients/PAT-1/note");
    expect((request.body as { note: string }).note).toContain("Reviewed.");
    expect(consultation.summary.result).toContain("Reviewed.");
  });

  it.each([
    { name: "without a patient name", metadata: launched({ patientName: "" }) },
    { name: "without an EHR launch", metadata: launched({ ehr: undefined }) },
  ])("is absent $name", async ({ metadata }) => {
    const consultation = await launchedConsultation(metadata);
    await renderDocuments(summaryPath(consultation.id));
    expect(queryAllByText("Approve & Write to record")).toHaveLength(0);
  });
});
