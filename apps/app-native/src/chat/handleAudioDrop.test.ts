import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chatStore, type ChatMessage } from "../assistant";
import { audioStorage } from "../audio";
import { bindCardPlatform, createFakeRecorder } from "../cards/testing/cardFixtures";
import { recordEvents } from "../monitoring/testing/recordEvents";
import { setRecorderFactory } from "../documents/testing";
import { defaultDropDurationMs, handleAudioDrop, probeMaximumWaitMs } from "./handleAudioDrop";

let recorded: ReturnType<typeof recordEvents>;

beforeEach(() => {
  bindCardPlatform();
  setRecorderFactory(createFakeRecorder);
  recorded = recordEvents();
  chatStore.messages = [];
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  setRecorderFactory(undefined);
  chatStore.messages = [];
});

function dropOf(...files: File[]) {
  const dataTransfer = new DataTransfer();
  files.forEach((file) => dataTransfer.items.add(file));
  return { preventDefault: vi.fn(), dataTransfer };
}

const audio = (name: string, type = "audio/mpeg") => new File(["ID3 data"], name, { type });

const cardOf = (message: ChatMessage | undefined) => {
  const attachment = message?.attachments?.[0];
  if (attachment?.type !== "consultation") throw new Error("no consultation card");
  return attachment.args.consultation;
};

/** The web view's audio element, answering the probe as the test says (or never). */
function stubProbe(answer: { after: number; duration?: number; fail?: boolean } | null) {
  const made: { src?: string; released: boolean }[] = [];
  class ProbeAudio extends EventTarget {
    duration = answer?.duration ?? NaN;
    preload = "";
    private entry = { src: undefined as string | undefined, released: false };
    constructor() {
      super();
      made.push(this.entry);
    }
    set src(url: string) {
      this.entry.src = url;
      if (answer) {
        setTimeout(
          () => this.dispatchEvent(new Event(answer.fail ? "error" : "loadedmetadata")),
          answer.after,
        );
      }
    }
    removeAttribute(name: string) {
      if (name === "src") this.entry.released = true;
    }
  }
  vi.stubGlobal("Audio", ProbeAudio);
  return made;
}

/** Runs the drop to its end, letting the probe's waits pass. */
async function drop(event: ReturnType<typeof dropOf>) {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  const done = handleAudioDrop(event);
  await vi.advanceTimersByTimeAsync(probeMaximumWaitMs + 500);
  vi.useRealTimers();
  await done;
}

describe("handleAudioDrop", () => {
  it.each([
    {
      name: "a text file",
      files: [new File(["x"], "notes.v2.txt", { type: "text/plain" })],
      details: { extension: "txt", mimeType: "text/plain" },
    },
    { name: "no file", files: [], details: { extension: undefined, mimeType: undefined } },
  ])("answers $name with an apology and nothing else", async ({ files, details }) => {
    const insert = vi.spyOn(audioStorage, "insert");
    const event = dropOf(...files);
    await handleAudioDrop(event);

    expect(event.preventDefault).toHaveBeenCalled();
    expect(chatStore.messages.map((message) => message.text)).toEqual([
      "Sorry, I don't know how to use that file.",
    ]);
    expect(recorded.events).toEqual([{ name: "drop-audio-failed", data: details }]);
    expect(insert).not.toHaveBeenCalled();
  });

  it("stores a file from the host's bridge with its path and five minutes, unprobed", async () => {
    const made = stubProbe({ after: 10, duration: 42 });
    const insert = vi.spyOn(audioStorage, "insert");
    await drop(dropOf(new File([], "file:///home/dr a/visit_1.mp3", { type: "audio/mpeg" })));

    expect(made).toEqual([]);
    expect(recorded.events).toEqual([
      { name: "drop-audio-success", data: { extension: "mp3", mimeType: "audio/mpeg" } },
    ]);
    const [generating, card] = chatStore.messages;
    // The name shows as written: "_" starts no emphasis.
    expect(generating.text).toBe("Generating a consultation from file:<br/>visit\\_1.mp3...");
    const consultation = cardOf(card);
    const audioFileId = consultation.recorder.audioFileId!;
    expect(insert.mock.calls[0][0].type).toBe("audio/mpeg");
    expect(await audioStorage.get(audioFileId)).toMatchObject({
      durationMs: defaultDropDurationMs,
      filePath: "/home/dr a/visit_1.mp3",
    });
  });

  it.each([
    { name: "its metadata", answer: { after: 20, duration: 12.3451 }, durationMs: 12346 },
    { name: "an error", answer: { after: 20, fail: true }, durationMs: defaultDropDurationMs },
    {
      name: "a late answer",
      answer: { after: 900, duration: 7 },
      durationMs: defaultDropDurationMs,
    },
    { name: "no answer", answer: null, durationMs: defaultDropDurationMs },
    {
      name: "an unknown length",
      answer: { after: 20, duration: Infinity },
      durationMs: defaultDropDurationMs,
    },
  ])("probes a dropped file: $name gives $durationMs ms", async ({ answer, durationMs }) => {
    const made = stubProbe(answer);
    const revoke = vi.spyOn(URL, "revokeObjectURL");
    // The first file only is used.
    await drop(dropOf(audio("/tmp/first.m4a", "audio/mp4"), audio("second.mp3")));

    const consultation = cardOf(chatStore.messages[1]);
    const stored = await audioStorage.get(consultation.recorder.audioFileId!);
    expect(stored).toMatchObject({ durationMs });
    expect(stored).not.toHaveProperty("filePath");
    expect(chatStore.messages[0].text).toBe(
      "Generating a consultation from file:<br/>first.m4a...",
    );
    expect(made).toHaveLength(1);
    expect(made[0].released).toBe(true);
    expect(revoke).toHaveBeenCalledWith(made[0].src);
    expect(await (await audioStorage.getData(stored!.id))?.text()).toBe("ID3 data");
  });

  it.each([
    {
      name: "cannot be stored",
      file: () => new File([], "file:///home/visit.mp3", { type: "audio/mpeg" }),
      storeFails: true,
      text: "Sorry, I couldn't store that file.",
    },
    {
      name: "cannot be read",
      file: () => {
        const unreadable = new File([], "file:///home/visit.mp3", { type: "audio/mpeg" });
        unreadable.arrayBuffer = () => Promise.reject(new DOMException("gone", "NotFoundError"));
        return unreadable;
      },
      storeFails: false,
      text: "Sorry, I couldn't read that file.",
    },
  ])(
    "says so when the file $name, and makes no consultation",
    async ({ file, storeFails, text }) => {
      const insert = vi.spyOn(audioStorage, "insert");
      if (storeFails) {
        insert.mockRejectedValueOnce(
          new DOMException("The quota has been exceeded.", "QuotaExceededError"),
        );
      }
      await drop(dropOf(file()));

      expect(chatStore.messages.map((message) => message.text)).toEqual([
        "Generating a consultation from file:<br/>visit.mp3...",
        text,
      ]);
      expect(insert).toHaveBeenCalledTimes(storeFails ? 1 : 0);
    },
  );
});
