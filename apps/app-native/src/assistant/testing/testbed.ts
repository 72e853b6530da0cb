// A freshly loaded assistant for each test, on the fake platform: a fake cloud behind the fetch
// service, a recording logger, inert host services for the engine, and fake recorders that
// never open a microphone.
import { vi } from "vitest";
import { createFakeRecorderFactory } from "../../documents/testing/fakeRecorder";
import type { User } from "../../session";
import { bindFakePlatform } from "../../session/testing/fakes";
import { bindInertHostServices } from "../../platform/testing/inertHost";

export const testUser = (id: string, firstName = "Ann", lastName = "Bee"): User => ({
  id,
  email: `${id}@clinic.example`,
  profile: {
    title: "Dr",
    firstName,
    lastName,
    credentials: "",
    site: "",
    signature: "",
    specialities: [],
  },
  organization: { name: "clinic" },
});

/** Lets store notifications, queued posts and awaited handlers run. */
export async function settle(): Promise<void> {
  for (let round = 0; round < 5; round++) await new Promise((resolve) => setTimeout(resolve, 0));
}

export async function loadAssistant() {
  vi.resetModules();
  const { platform } = await import("../../platform");
  const fakes = bindFakePlatform(platform);
  // A transcription request stays pending: the assistant's tests do not follow it.
  bindInertHostServices(platform);
  const session = await import("../../session");
  session.setAccessTokenProvider(() => session.authStore.token?.access_token);
  const { monitoring } = await import("../../monitoring");
  const sendEvent = vi.spyOn(monitoring, "sendEvent").mockImplementation(() => undefined);
  const documents = await import("../../documents");
  const recorders = createFakeRecorderFactory();
  (await import("../../documents/testing")).setRecorderFactory(recorders.factory);
  const assistant = await import("../index");
  // As the page's start-up does: the EHR watcher at once, the rest in a microtask.
  assistant.watchEhrLaunch();
  queueMicrotask(assistant.startAssistant);
  await settle();

  const chat = () => assistant.chatStore.messages;
  return {
    ...fakes,
    platform,
    session,
    documents,
    assistant,
    sendEvent,
    recorders,
    /** The texts of the assistant's messages, oldest first (attachment-only ones as ""). */
    botTexts: () =>
      chat()
        .filter((message) => !message.isUserMessage)
        .map((m) => m.text ?? ""),
    botMessages: () => chat().filter((message) => !message.isUserMessage),
    eventNames: () => sendEvent.mock.calls.map(([name]) => name),
    signInAs: async (user: User | null) => {
      session.userStore.user = user;
      await settle();
    },
    ask: async (text: string, metadata?: Parameters<typeof assistant.sendUserMessage>[1]) => {
      assistant.sendUserMessage(text, metadata);
      await settle();
    },
  };
}

export type Testbed = Awaited<ReturnType<typeof loadAssistant>>;
