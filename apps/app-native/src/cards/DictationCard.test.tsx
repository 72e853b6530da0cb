import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { chatStore, startAssistant } from "../assistant";
import { actionRunner, DictationStatus } from "../documents";
import { setRecorderFactory } from "../documents/testing";
import { cleanup } from "../kit/testing/render";
import { platform as services } from "../platform";
import { DictationCard } from "./DictationCard";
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
  openMenu,
  pageText,
  queryAllByText,
  settle,
  update,
  waitFor,
} from "../kit/testing/interactions";
import { recordEvents } from "../monitoring/testing/recordEvents";

let platform: ReturnType<typeof bindCardPlatform>;
let recorded: ReturnType<typeof recordEvents>;

// The assistant answers the card's requests once the page's start-up has started it.
beforeAll(() => startAssistant());

beforeEach(() => {
  platform = bindCardPlatform();
  setRecorderFactory(createFakeRecorder);
  recorded = recordEvents();
  chatStore.messages = [];
});

afterEach(async () => {
  await cleanup();
  vi.restoreAllMocks();
  setRecorderFactory(undefined);
  chatStore.messages = [];
});

const listeningButton = () =>
  [...document.querySelectorAll<HTMLElement>("[role=button]")].find((element) =>
    element.textContent.includes("End Dictation"),
  );
const toastText = "Dictation copied to clipboard!";

/** A dictation recorded for 5 s and ended through its card. */
async function endedDictation() {
  const dictation = actionRunner.run("create", "dictation", "chat");
  const rendered = await renderCard(<DictationCard dictation={dictation} />);
  await grantMicrophone(dictation.recorder);
  await update(() => (dictation.recorder.durationSeconds = 5));
  await click(listeningButton()!);
  return { dictation, rerender: () => rendered.rerender(<DictationCard dictation={dictation} />) };
}

describe("DictationCard", () => {
  it("ends the dictation from its listening button and shows the transcription under way", async () => {
    const { dictation } = await endedDictation();
    expect(spiesOf(dictation.recorder).finish).toHaveBeenCalled();
    expect(recorded.names().filter((name) => name.startsWith("dictation-"))).toEqual([
      "dictation-started",
      "dictation-finished",
    ]);
    expect(listeningButton()).toBeUndefined();
    expect(dictation.status).toBe(DictationStatus.TRANSCRIBING);
    expect(getByText("Transcribing...").disabled).toBe(true);
    expect(pageText()).toContain(dictation.title);
    expect(pageText()).not.toContain("Word count");
  });

  it.each([{ wordCount: undefined }, { wordCount: 0 }])(
    "hides the word count while it is $wordCount",
    async ({ wordCount }) => {
      platform.transcribe.mockResolvedValueOnce({ transcript: "<p>…</p>", wordCount });
      const { dictation } = await endedDictation();
      await waitFor(() => expect(dictation.status).toBe(DictationStatus.COMPLETED));
      expect(pageText()).not.toContain("Word count");
    },
  );

  it("once completed: word count, toast, opening, and conversion into a consultation", async () => {
    platform.transcribe.mockResolvedValueOnce({ transcript: "<p>one two three</p>", wordCount: 3 });
    const { dictation, rerender } = await endedDictation();
    await waitFor(() => getByText("Open Transcription"));

    expect(pageText()).toContain("Word count: 3");
    expect(document.querySelector("strong")?.textContent).toBe("3");
    expect(pageText()).toContain(toastText);
    await click(getByText("Dismiss"));
    await rerender();
    expect(pageText()).not.toContain(toastText);

    await click(getByText("Open Transcription"));
    expect(current.location).toMatchObject({
      pathname: `/dictations/${dictation.id}/documents/dictation:transcript`,
      state: { side: "/chat" },
    });
    expect(document.querySelector("[data-focused]")).not.toBeNull();

    await openMenu(getByText("Options"));
    await click(getByText("Convert to consultation"));
    expect(chatStore.messages[0]).toMatchObject({
      isUserMessage: true,
      text: "convert dictation to consultation",
      metadata: { dictationId: dictation.id },
    });
    // The assistant converts it; the card keeps only its note.
    await waitFor(() =>
      expect(pageText()).toContain("This dictation was converted to a consultation"),
    );
    expect(queryAllByText("Options")).toEqual([]);
  });

  it("shows the no-speech callout when the answer holds no speech", async () => {
    platform.transcribe.mockResolvedValueOnce({ transcript: "" });
    const { dictation } = await endedDictation();
    await settle();
    expect(dictation.status).toBe(DictationStatus.NO_SPEECH_DETECTED);
    expect(pageText()).toContain("No speech was detected.");
    expect(queryAllByText("Retry Transcription")).toEqual([]);
  });

  it("names a failed upload and sends the recording again on retry", async () => {
    platform.transcribe.mockRejectedValueOnce(new TypeError("Connection reset by peer"));
    const { dictation } = await endedDictation();
    await settle();
    expect(dictation.status).toBe(DictationStatus.TRANSCRIBING);
    expect(pageText()).toContain("No connection to the transcription service.");
    expect(pageText()).not.toContain("No speech was detected.");

    platform.transcribe.mockResolvedValueOnce({ transcript: "<p>one</p>", wordCount: 1 });
    await click(getByText("Retry Transcription"));
    await waitFor(() => getByText("Open Transcription"));
    expect(platform.transcribe.mock.calls.map(([request]) => request)).toMatchObject([
      { retryCount: 0 },
      { retryCount: 1 },
    ]);
    expect(pageText()).not.toContain("No connection to the transcription service.");
  });

  it("completes and says so when the transcript cannot be copied", async () => {
    services.bind("clipboard", {
      writeText: () => Promise.reject(new Error("no clipboard")),
    } as never);
    platform.transcribe.mockResolvedValueOnce({ transcript: "<p>one</p>", wordCount: 1 });
    const { dictation } = await endedDictation();
    await waitFor(() => expect(dictation.status).toBe(DictationStatus.COMPLETED));
    expect(pageText()).toContain("The dictation could not be copied to the clipboard.");
    expect(pageText()).not.toContain(toastText);
    expect(getByText("Open Transcription")).toBeDefined();
  });
});
