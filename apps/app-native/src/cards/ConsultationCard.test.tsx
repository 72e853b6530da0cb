import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chatStore } from "../assistant";
import { RecorderStatus } from "../audio";
import { actionRunner, ConsultationStatus } from "../documents";
import { setRecorderFactory } from "../documents/testing";
import { cleanup } from "../kit/testing/render";
import { HttpError } from "../platform";
import { FeatureFlag } from "../session";
import { ConsultationCard } from "./ConsultationCard";
import { fileNoteBlocker } from "./ConsultationDocumentActions";
import {
  bindCardPlatform,
  createFakeRecorder,
  current,
  grantMicrophone,
  renderCard,
  spiesOf,
} from "./testing/cardFixtures";
import {
  click,
  getByText,
  pageText,
  queryAllByText,
  settle,
  update,
  waitFor,
} from "../kit/testing/interactions";
import { recordEvents } from "../monitoring/testing/recordEvents";
import { setFlags } from "../session/testing/fakes";

let platform: ReturnType<typeof bindCardPlatform>;
let recorded: ReturnType<typeof recordEvents>;

beforeEach(() => {
  platform = bindCardPlatform();
  setRecorderFactory(createFakeRecorder);
  recorded = recordEvents();
  setFlags({});
  chatStore.messages = [];
});

afterEach(async () => {
  await cleanup();
  vi.restoreAllMocks();
  setRecorderFactory(undefined);
  chatStore.messages = [];
});

async function recordingConsultation(seconds = 4) {
  const consultation = actionRunner.run("create", "consultation", "chat");
  await renderCard(<ConsultationCard consultation={consultation} />);
  await grantMicrophone(consultation.recorder);
  await update(() => (consultation.recorder.durationSeconds = seconds));
  return consultation;
}

/** Records 12 s, pauses, and finishes through the card; the transcription then starts. */
async function finishedConsultation() {
  const consultation = await recordingConsultation(12);
  await update(() => void consultation.recorder.stop());
  await click(getByText("Finish & Create Documents"));
  return consultation;
}

const cancelTrigger = () => queryAllByText("Cancel").find((b) => b.textContent === " Cancel");
const toggle = () => document.querySelector<HTMLButtonElement>("button[aria-expanded]");

describe("ConsultationCard while recording", () => {
  it("shows the hints, the listening button and the cancel control below 10 s", async () => {
    const consultation = await recordingConsultation(9.9);
    expect(consultation.recorder.status).toBe(RecorderStatus.STARTED);
    expect(pageText()).toContain("Step 1");
    expect(pageText()).toContain("Stop Listening");
    expect(cancelTrigger()).toBeDefined();

    await update(() => (consultation.recorder.durationSeconds = 10));
    expect(cancelTrigger()).toBeUndefined();
    expect(recorded.names().filter((name) => name === "consultation-started")).toHaveLength(1);
  });

  it.each([
    { name: "a running recording is paused, then resumed", pauseFirst: false, resumed: true },
    { name: "a paused recording stays paused", pauseFirst: true, resumed: false },
  ])("cancel dialog, No, Continue: $name", async ({ pauseFirst, resumed }) => {
    const consultation = await recordingConsultation();
    const recorder = consultation.recorder;
    if (pauseFirst) await update(() => void recorder.stop());
    spiesOf(recorder).start.mockClear();
    spiesOf(recorder).stop.mockClear();

    await click(cancelTrigger()!);
    expect(pageText()).toContain("Cancel Consultation?");
    expect(pageText()).toContain("This action cannot be undone.");
    expect(spiesOf(recorder).stop).toHaveBeenCalledTimes(pauseFirst ? 0 : 1);
    expect(recorder.status).toBe(RecorderStatus.STOPPED);

    await click(getByText("No, Continue"));
    expect(spiesOf(recorder).start).toHaveBeenCalledTimes(resumed ? 1 : 0);
    expect(recorder.status).toBe(resumed ? RecorderStatus.STARTED : RecorderStatus.STOPPED);
    expect(consultation.status).toBe(ConsultationStatus.RECORDING);
  });

  it("Yes, Cancel cancels the consultation and leaves its note", async () => {
    const consultation = await recordingConsultation();
    await click(cancelTrigger()!);
    spiesOf(consultation.recorder).start.mockClear();
    await click(getByText("Yes, Cancel"));

    expect(consultation.status).toBe(ConsultationStatus.CANCELLED);
    expect(spiesOf(consultation.recorder).finish).toHaveBeenCalledWith(true);
    expect(spiesOf(consultation.recorder).start).not.toHaveBeenCalled();
    expect(pageText()).toBe("This consultation was cancelled.");
  });
});

describe("PatientContextForm", () => {
  it.each([
    { patientName: undefined, label: "Add Patient Context" },
    { patientName: "   ", label: "Add Patient Context" },
    { patientName: " Ann Bee ", label: "Consultation: Ann Bee" },
  ])("labels the toggle $label for the name $patientName", async ({ patientName, label }) => {
    const consultation = actionRunner.run("create", "consultation", "chat", {
      initial: { metadata: { patientName } },
    });
    await renderCard(<ConsultationCard consultation={consultation} />);
    expect(toggle()?.textContent).toBe(label);
  });

  it("writes each field into the consultation, sends each field's event once, collapses on Enter", async () => {
    setFlags({ [FeatureFlag.FEATURE_FILE_NOTE_WORKFLOW]: true });
    const consultation = await recordingConsultation();
    await click(toggle()!);
    expect(toggle()?.getAttribute("aria-expanded")).toBe("true");

    const field = (placeholder: string) =>
      document.querySelector<HTMLInputElement>(`input[placeholder="${placeholder}"]`)!;
    const type = (input: HTMLInputElement, text: string) =>
      act(async () => {
        // Through the element's own setter, as typing does, so React sees a change.
        Reflect.set(HTMLInputElement.prototype, "value", text, input);
        input.dispatchEvent(new Event("input", { bubbles: true }));
        await Promise.resolve();
      });

    expect(document.activeElement).toBe(field("Enter patient name..."));
    await type(field("Enter patient name..."), "Ann");
    await type(field("Enter patient name..."), "Ann Bee");
    await type(field("dd/mm/yyyy"), "01021990");
    await type(field("Enter patient MRN..."), "MRN-7");
    await settle();

    expect(consultation.metadata).toMatchObject({
      patientName: "Ann Bee",
      patientDoB: "01/02/1990",
      patientMrn: "MRN-7",
    });
    expect(field("dd/mm/yyyy").value).toBe("01/02/1990");
    expect(
      recorded.events.filter((event) => event.name.startsWith("consultation-patient")),
    ).toEqual([
      { name: "consultation-patient-context-toggle", data: { isExpanded: true } },
      { name: "consultation-patient-name-change" },
      { name: "consultation-patient-dob-change" },
      { name: "consultation-patient-mrn-change" },
    ]);

    await act(async () => {
      field("Enter patient MRN...").dispatchEvent(
        new KeyboardEvent("keydown", { key: "Enter", bubbles: true }),
      );
      await Promise.resolve();
    });
    expect(toggle()?.getAttribute("aria-expanded")).toBe("false");
    expect(toggle()?.textContent).toBe("Consultation: Ann Bee");

    // Every open and close by the toggle is reported, not only the first.
    await click(toggle()!);
    await click(toggle()!);
    expect(
      recorded.events
        .filter((event) => event.name === "consultation-patient-context-toggle")
        .map((event) => event.data),
    ).toEqual([{ isExpanded: true }, { isExpanded: true }, { isExpanded: false }]);
  });

  it.each([
    { flag: false, editable: false },
    { flag: true, editable: true },
  ])(
    "once transcribing, with the file-note flag $flag, is editable: $editable",
    async ({ flag, editable }) => {
      setFlags({ [FeatureFlag.FEATURE_FILE_NOTE_WORKFLOW]: flag });
      const consultation = await finishedConsultation();
      expect(consultation.status).toBe(ConsultationStatus.TRANSCRIBING);
      expect(toggle() !== null).toBe(editable);
      expect(pageText()).toContain(consultation.title);
    },
  );
});

describe("ConsultationCard documents", () => {
  it("finishes, then sends the event, and shows the transcription under way", async () => {
    const consultation = await finishedConsultation();
    expect(spiesOf(consultation.recorder).finish.mock.calls).toEqual([[undefined]]);
    expect(recorded.names()).toContain("consultation-finished");
    expect((await waitFor(() => getByText("Transcribing..."))).disabled).toBe(true);
    expect(queryAllByText("Finish & Create Documents")).toEqual([]);
  });

  it.each([
    { disableAudioStorage: false, player: true },
    { disableAudioStorage: true, player: false },
  ])(
    "shows the player of the stored recording: $player (audio storage off: $disableAudioStorage)",
    async ({ disableAudioStorage, player }) => {
      setFlags({ [FeatureFlag.CONFIGURE_DISABLE_AUDIO_STORAGE]: disableAudioStorage });
      const consultation = await finishedConsultation();
      expect(consultation.recorder.audioFileId).not.toBeNull();
      expect(document.querySelector("input[type=range]") !== null).toBe(player);
    },
  );

  it.each([
    {
      name: "HTTP 413",
      answer: () => Promise.reject(new HttpError(413, "")),
      text: "Audio file too large.",
    },
    {
      name: "an answer without speech",
      answer: () => Promise.resolve({ transcript: "" }),
      text: "No speech was detected.",
    },
  ])("shows only the callout after $name", async ({ answer, text }) => {
    platform.transcribe.mockImplementationOnce(answer);
    await finishedConsultation();
    await settle();
    expect(pageText()).toContain(text);
    expect(document.querySelectorAll("[data-state]")).toHaveLength(0);
  });

  it.each([
    { failure: new HttpError(500, ""), text: "The transcription service failed." },
    {
      failure: new TypeError("Connection reset"),
      text: "No connection to the transcription service.",
    },
    {
      failure: new HttpError(401, ""),
      text: "Your sign-in has expired. Sign in again, then retry.",
    },
  ])("says $text, and its retry sends the recording again", async ({ failure, text }) => {
    platform.transcribe.mockRejectedValueOnce(failure);
    const consultation = await finishedConsultation();
    await settle();
    expect(consultation.status).toBe(ConsultationStatus.TRANSCRIBING);
    expect(pageText()).toContain(text);
    expect(pageText()).not.toContain("No speech was detected.");
    expect(cancelTrigger()).toBeUndefined();

    platform.transcribe.mockResolvedValueOnce({ transcript: "<p>Hello</p>", wordCount: 1 });
    await click(getByText("Retry Transcription"));
    await waitFor(() => getByText("Open Transcription"));
    expect(platform.transcribe.mock.calls.map(([request]) => request)).toMatchObject([
      { retryCount: 0 },
      { retryCount: 1 },
    ]);
    expect(pageText()).not.toContain(text);
  });

  it("offers no cancel for a consultation made from a short dropped file", async () => {
    const consultation = actionRunner.run("create", "consultation", "chat", {
      existingAudioFileId: "short-file",
    });
    await renderCard(<ConsultationCard consultation={consultation} />);
    await update(() => (consultation.recorder.durationSeconds = 4));
    expect(consultation.status).toBe(ConsultationStatus.TRANSCRIBING);
    expect(cancelTrigger()).toBeUndefined();
  });

  it("opens documents, and files the note once reviewed and with an MRN", async () => {
    setFlags({ [FeatureFlag.FEATURE_FILE_NOTE_WORKFLOW]: true });
    platform.transcribe.mockResolvedValueOnce({ transcript: "<p>Hello</p>", wordCount: 1 });
    platform.cloud.on("POST", "/v1/consultations/summary", {
      body: { summary: "<p>Note</p>", format: "html", templateId: "soap" },
    });
    const consultation = await finishedConsultation();
    await settle();
    expect(consultation.status).toBeGreaterThanOrEqual(ConsultationStatus.GENERATING);

    const fileNote = (ehr: string) => getByText(`File Note on ${ehr}`);
    const tooltipOf = async (button: HTMLElement) => {
      await act(async () => {
        button.parentElement!.focus();
        await Promise.resolve();
      });
      await settle();
      const text = document.querySelector("[role=tooltip]")?.textContent;
      await act(async () => {
        button.parentElement!.blur();
        await Promise.resolve();
      });
      await settle();
      return text;
    };
    expect(fileNote("EPIC").disabled).toBe(true);
    expect(await tooltipOf(fileNote("EPIC"))).toBe("Please review the note");

    await click(getByText("Open Summary"));
    expect(current.location).toMatchObject({
      pathname: `/consultations/${consultation.id}/documents/consultation:summary`,
      state: { side: "/chat" },
    });
    expect(document.querySelector("[data-focused]")).not.toBeNull();
    expect(recorded.events).toContainEqual({
      name: "consultation-opened-document",
      data: { documentId: "consultation:summary" },
    });
    expect(await tooltipOf(fileNote("EMIS"))).toBe("Patient MRN required");

    await update(() => consultation.setMetadata({ patientMrn: "MRN-7" }));
    expect(fileNote("EMIS").disabled).toBe(false);
    await click(fileNote("EMIS"));
    const request = chatStore.messages.find((message) => message.text === "File note");
    expect(request?.metadata).toEqual({
      consultationId: consultation.id,
      consultationMetadata: { ehr: { name: "emis", encounterId: null } },
    });
  });
});

describe("fileNoteBlocker", () => {
  it.each([
    { hasSummary: false, reviewed: true, hasMrn: true, reason: "The note is not ready" },
    { hasSummary: true, reviewed: false, hasMrn: false, reason: "Please review the note" },
    { hasSummary: true, reviewed: true, hasMrn: false, reason: "Patient MRN required" },
    { hasSummary: true, reviewed: true, hasMrn: true, reason: null },
  ])("gives $reason", ({ reason, ...state }) => {
    expect(fileNoteBlocker(state)).toBe(reason);
  });
});
