// The engine under test: the session's fake cloud and logger bound into the platform, with a
// signed-in session, a transcription service answering as the test says, keep-awake and
// clipboard services that record their calls, fake recorders, and empty stores.
import { vi } from "vitest";
import { platform, type TranscribeAudioRequest, type TranscriptionResponse } from "../../platform";
import { audioStorage } from "../../audio";
import {
  authStore,
  defaultFeatureFlags,
  defaultUserSettings,
  featureFlagStore,
  userSettings,
} from "../../session";
import { bindFakePlatform } from "../../session/testing/fakes";
import { hydrateDocumentStore } from "../hydrate";
import { setRecorderFactory } from "../recorderFactory";
import { createFakeRecorderFactory } from "./fakeRecorder";

export const accessToken = "access-1";

export function transcriptionOf(
  transcript: string | null,
  more: Partial<TranscriptionResponse> = {},
): TranscriptionResponse {
  return {
    id: "transcription-1",
    userId: "user-1",
    organizationId: null,
    transcript,
    audioLength: 12,
    wordCount: transcript ? transcript.split(/\s+/).length : 0,
    totalTranscriptionTime: 1,
    languages: ["en"],
    primaryLanguage: "en",
    provider: "standin",
    createdAt: "2025-01-01T00:00:00.000Z",
    updatedAt: "2025-01-01T00:00:00.000Z",
    ...more,
  };
}

/** Lets store notifications and the promises they start run. */
export async function settle(): Promise<void> {
  for (let round = 0; round < 10; round++) await new Promise((resolve) => setTimeout(resolve, 0));
}

export function bindEngine() {
  const fakes = bindFakePlatform(platform);
  // Signed in: the session holds the token. No secret store is bound, so the engine cannot read
  // the stored record behind the session's back.
  authStore.token = {
    access_token: accessToken,
    token_type: "Bearer",
    scope: "openid",
    expires_in: 3600,
    expires_at: Date.now() + 3_600_000,
  };
  const transcribeAudio = vi.fn<
    (request: TranscribeAudioRequest) => Promise<TranscriptionResponse>
  >(() => Promise.resolve(transcriptionOf("Hello there.")));
  const wakeLock = {
    request: vi.fn(() => Promise.resolve()),
    release: vi.fn(() => Promise.resolve()),
  };
  const clipboard = {
    readText: vi.fn(() => Promise.resolve(null)),
    writeText: vi.fn((text: string) => Promise.resolve(void text)),
  };
  platform
    .bind("audio", { transcribeAudio })
    .bind("wakeLock", wakeLock)
    .bind("clipboard", clipboard);

  const recorders = createFakeRecorderFactory();
  setRecorderFactory(recorders.factory);
  // Recordings belong to the signed-in user; `resetEngine` clears that user's.
  audioStorage.setOwner("engine-user");
  hydrateDocumentStore(null);
  Object.assign(userSettings, { ...defaultUserSettings });
  delete userSettings.summaryTemplateId;
  delete userSettings.letterTemplateId;
  delete userSettings.codeSystemId;
  featureFlagStore.featureFlags = { ...defaultFeatureFlags };

  return { ...fakes, transcribeAudio, wakeLock, clipboard, recorders };
}

export async function resetEngine(): Promise<void> {
  setRecorderFactory(undefined);
  hydrateDocumentStore(null);
  await audioStorage.clear();
}

export type Engine = ReturnType<typeof bindEngine>;
