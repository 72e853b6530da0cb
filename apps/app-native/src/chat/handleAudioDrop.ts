import { addBotMessage } from "../assistant";
import { audioStorage } from "../audio";
import { actionRunner } from "../documents";
import { escapeMarkdown, sleep } from "../kit";
import { monitoring } from "../monitoring";
import { platform } from "../platform";

/** The duration given to a file that could not be probed (five minutes). */
export const defaultDropDurationMs = 300_000;
/** The probe's answer is awaited at least this long… */
export const probeMinimumWaitMs = 150;
/** …and at most this long. */
export const probeMaximumWaitMs = 800;
/** Files from the host's file-drop bridge: empty files named "file://" and the path on disk. */
const bridgePrefix = "file://";

export const DropTexts = {
  UNKNOWN_FILE: "Sorry, I don't know how to use that file.",
  UNREADABLE_FILE: "Sorry, I couldn't read that file.",
  STORE_FAILED: "Sorry, I couldn't store that file.",
  generating: (fileName: string) =>
    `Generating a consultation from file:<br/>${escapeMarkdown(fileName)}...`,
} as const;

/** What the drop handler reads of a drop event (the DOM's and React's both fit). */
export interface AudioDropEvent {
  preventDefault(): void;
  dataTransfer: DataTransfer | null;
}

const afterLast = (text: string, separator: string) => text.slice(text.lastIndexOf(separator) + 1);

/**
 * The file's duration from the web view's own decoding of its metadata, in whole milliseconds
 * rounded up; undefined when it cannot tell. The element is released once it has answered or
 * `abandon` is called.
 */
function probeDurationMs(blob: Blob, abandon: Promise<unknown>): Promise<number | undefined> {
  return new Promise((resolve) => {
    const audio = new Audio();
    const url = URL.createObjectURL(blob);
    let settled = false;
    const finish = (durationMs: number | undefined) => {
      if (settled) return;
      settled = true;
      audio.removeEventListener("loadedmetadata", onMetadata);
      audio.removeEventListener("error", onError);
      URL.revokeObjectURL(url);
      audio.removeAttribute("src");
      resolve(durationMs);
    };
    const onMetadata = () => {
      const durationMs = Math.ceil(audio.duration * 1000);
      // Streams without a header report an infinite (or no) duration: keep the default.
      finish(Number.isFinite(durationMs) && durationMs > 0 ? durationMs : undefined);
    };
    const onError = () => finish(undefined);
    audio.addEventListener("loadedmetadata", onMetadata);
    audio.addEventListener("error", onError);
    audio.preload = "metadata";
    audio.src = url;
    void abandon.then(() => finish(undefined));
  });
}

/** Waits for the probe at least 150 ms and at most 800 ms; a later answer is ignored. */
async function durationOf(blob: Blob): Promise<number> {
  const deadline = sleep(probeMaximumWaitMs);
  const probed = Promise.all([probeDurationMs(blob, deadline), sleep(probeMinimumWaitMs)]).then(
    ([durationMs]) => durationMs ?? defaultDropDurationMs,
  );
  return Promise.race([probed, deadline.then(() => defaultDropDurationMs)]);
}

/**
 * The chat's drop handler: the first dropped file, when it is audio, is stored and becomes a
 * consultation transcribed from it; anything else gets an apology.
 */
export async function handleAudioDrop(event: AudioDropEvent): Promise<void> {
  event.preventDefault();
  const file = event.dataTransfer?.files[0];
  const details = { extension: file && afterLast(file.name, "."), mimeType: file?.type };

  if (!file?.type.startsWith("audio/")) {
    addBotMessage(DropTexts.UNKNOWN_FILE);
    monitoring.sendEvent("drop-audio-failed", details);
    return;
  }
  monitoring.sendEvent("drop-audio-success", details);
  addBotMessage(DropTexts.generating(afterLast(file.name, "/")));

  // Whatever goes wrong is said in the chat, so the message above is not left waiting.
  let failureText: string = DropTexts.UNREADABLE_FILE;
  try {
    const blob = new Blob([await file.arrayBuffer()], { type: file.type });
    const fromBridge = file.name.startsWith(bridgePrefix);
    const durationMs = fromBridge ? defaultDropDurationMs : await durationOf(blob);
    failureText = DropTexts.STORE_FAILED;
    const existingAudioFileId = await audioStorage.insert(
      blob,
      fromBridge ? { durationMs, filePath: file.name.slice(bridgePrefix.length) } : { durationMs },
    );
    const consultation = actionRunner.run("create", "consultation", "chat", {
      existingAudioFileId,
    });
    addBotMessage({ attachments: [{ type: "consultation", args: { consultation } }] });
  } catch (failure) {
    platform.logger.error(failure);
    addBotMessage(failureText);
  }
}
