// The host services that the consultation engine reaches beside the cloud, inert, for tests of the
// screens that show it: keep-awake and clipboard do nothing, and transcription requests stay
// pending unless the test answers them through `transcribe`.
import { vi } from "vitest";
import type { platform as Platform } from "../index";

export function bindInertHostServices(platform: typeof Platform) {
  const transcribe = vi.fn(
    (request?: unknown): Promise<{ transcript: string; wordCount?: number }> =>
      new Promise(() => void request),
  );
  platform
    .bind("wakeLock", { request: () => Promise.resolve(), release: () => Promise.resolve() })
    .bind("clipboard", { writeText: () => Promise.resolve() } as never)
    .bind("audio", { transcribeAudio: transcribe } as never);
  return { transcribe };
}
