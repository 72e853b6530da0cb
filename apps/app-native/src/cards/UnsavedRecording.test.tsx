// A recording that cannot be stored when it ends (a full disk): the real recorder, on fake media,
// keeps it; the card says so and its retry stores the very same recording once space is free,
// after which the transcription starts.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { audioStorage, createRecorder, RecorderStatus, type Recorder } from "../audio";
import { fakeRecorderEnvironment } from "../audio/testing/fakeMedia";
import { actionRunner, ConsultationStatus, DictationStatus } from "../documents";
import { setRecorderFactory } from "../documents/testing";
import { cleanup } from "../kit/testing/render";
import { platform as services } from "../platform";
import { ConsultationCard } from "./ConsultationCard";
import { DictationCard } from "./DictationCard";
import { bindCardPlatform, renderCard } from "./testing/cardFixtures";
import { click, getByText, pageText, update, waitFor } from "../kit/testing/interactions";
import { recordEvents } from "../monitoring/testing/recordEvents";

let platform: ReturnType<typeof bindCardPlatform>;
let wakeLock: { request: ReturnType<typeof vi.fn>; release: ReturnType<typeof vi.fn> };

beforeEach(() => {
  platform = bindCardPlatform();
  wakeLock = { request: vi.fn(() => Promise.resolve()), release: vi.fn(() => Promise.resolve()) };
  services.bind("wakeLock", wakeLock as never);
  const media = fakeRecorderEnvironment([{ deviceId: "mic-1", label: "Microphone" }], audioStorage);
  setRecorderFactory((options) =>
    createRecorder({ ...options, useNativeEncoder: false }, media.environment),
  );
});

afterEach(async () => {
  await cleanup();
  vi.restoreAllMocks();
  setRecorderFactory(undefined);
  await audioStorage.clear();
});

const listeningButton = () => document.querySelector<HTMLElement>("[role=button][data-state]")!;

describe.each([
  {
    card: "consultation",
    make: () => {
      const record = actionRunner.run("create", "consultation", "chat");
      return { record, ui: <ConsultationCard consultation={record} /> };
    },
    end: async (recorder: Recorder) => {
      await update(() => void recorder.stop());
      await update(() => (recorder.durationSeconds = 12));
      await click(getByText("Finish & Create Documents"));
    },
    transcribing: ConsultationStatus.TRANSCRIBING,
    // Finishing is reported once per card, whichever button completed it.
    finishedEvents: ["consultation-finished"],
  },
  {
    card: "dictation",
    make: () => {
      const record = actionRunner.run("create", "dictation", "chat");
      return { record, ui: <DictationCard dictation={record} /> };
    },
    end: () => click(listeningButton()),
    transcribing: DictationStatus.TRANSCRIBING,
    // A dictation reports every click on its button that ends it: the stop, and the retry.
    finishedEvents: ["dictation-finished", "dictation-finished"],
  },
])(
  "a $card whose recording cannot be stored",
  ({ card, make, end, transcribing, finishedEvents }) => {
    it("shows it on the card, and its retry stores the same recording and transcribes it", async () => {
      const recorded = recordEvents();
      const { record, ui } = make();
      const { recorder } = record;
      await renderCard(ui);
      await waitFor(() => expect(recorder.status).toBe(RecorderStatus.STARTED));
      const full = new DOMException("The quota has been exceeded.", "QuotaExceededError");
      const insert = vi.spyOn(audioStorage, "insert").mockRejectedValueOnce(full);
      await end(recorder);

      await waitFor(() => expect(pageText()).toContain("Recording Not Saved"));
      expect(pageText()).toContain("The disk is full. Free some space, then retry.");
      expect(pageText()).not.toContain("Processing...");
      expect(recorder.status).toBe(RecorderStatus.FINISHING);
      expect(platform.transcribe).not.toHaveBeenCalled();
      // Nothing is captured while the kept recording waits for its retry: the system may sleep.
      await waitFor(() => expect(wakeLock.release).toHaveBeenCalledTimes(1));
      expect(wakeLock.request).toHaveBeenCalledTimes(1);

      await click(getByText("Retry"));
      await waitFor(() => expect(record.status).toBe(transcribing));
      expect(insert).toHaveBeenCalledTimes(2);
      expect(insert.mock.calls[1][0]).toBe(insert.mock.calls[0][0]);
      expect(platform.transcribe).toHaveBeenCalledTimes(1);
      expect(pageText()).not.toContain("Recording Not Saved");
      expect(wakeLock.release).toHaveBeenCalledTimes(1);
      expect(wakeLock.request).toHaveBeenCalledTimes(1);
      expect(recorded.names().filter((name) => name === `${card}-finished`)).toEqual(
        finishedEvents,
      );
    }, 20_000);
  },
);
