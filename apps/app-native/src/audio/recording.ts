import { platform } from "../platform";
import type { AudioStorage } from "./AudioStorage";
import type { Recorder } from "./recorderTypes";

/**
 * The audio a recorder has gathered, and the one recording it becomes in `AudioStorage` when the
 * recorder finishes.
 */
export class PendingRecording {
  private chunks: BlobPart[] = [];
  private sealed: { blob: Blob; peaks: Float32Array } | null = null;

  /** A piece of encoded audio, in order; empty pieces are left out. */
  append(part: Blob | Uint8Array): void {
    if ((part instanceof Uint8Array ? part.length : part.size) === 0) return;
    this.chunks.push(part as BlobPart);
  }

  /**
   * Stores the recording: one blob of every piece in order, with its duration (in ms, rounded up)
   * and peaks. Made once: a store tried again after a failure sends the very same recording.
   */
  async store(
    storage: Pick<AudioStorage, "insert">,
    recording: { type: string; durationSeconds: number; peaks: readonly number[] },
  ): Promise<{ id: string; peaks: Float32Array }> {
    const sealed = (this.sealed ??= {
      blob: new Blob(this.chunks, { type: recording.type }),
      peaks: Float32Array.from(recording.peaks),
    });
    const id = await storage.insert(sealed.blob, {
      // Rounded up, but not by a float's last bit (2.0005 s is 2001 ms, 2 s is 2000 ms).
      durationMs: Math.ceil(Math.round(recording.durationSeconds * 1e6) / 1000),
      peaks: sealed.peaks,
    });
    this.discard();
    return { id, peaks: sealed.peaks };
  }

  /** Lets go of the audio. */
  discard(): void {
    this.chunks = [];
    this.sealed = null;
  }
}

/** A stored recording's peaks and length, for a recorder that stands for it. */
export function loadStoredRecording(
  recorder: Pick<Recorder, "audioPeaks" | "durationSeconds">,
  storage: Pick<AudioStorage, "get">,
  audioFileId: string,
): void {
  void storage
    .get(audioFileId)
    .then((metadata) => {
      if (!metadata) return;
      recorder.audioPeaks = metadata.peaks ?? new Float32Array(0);
      recorder.durationSeconds = (metadata.durationMs ?? 0) / 1000;
    })
    .catch((error: unknown) => platform.logger.error(error));
}
