// The assistant at work: it answers each user request, greets each newly signed-in user, clears
// the chat at sign-out, and turns EHR launches into consultation requests.
import { subscribe } from "valtio";
import { subscribeKey } from "valtio/utils";
import { monitoring } from "../monitoring";
import { platform } from "../platform";
import { authStore, userStore } from "../session";
import { botMessageQueue, chatStore, sendUserMessage, type ChatMessage } from "./chatStore";
import { fallbackIntent, matchIntent } from "./intents";
import { postWelcomeMessages } from "./messages";

/** Runs the handler of the request's intent; a message without text gets no answer. */
export async function answerUserMessage(message: ChatMessage): Promise<void> {
  const text = message.text;
  if (!text) return;
  const intent = matchIntent(text);
  if (intent) {
    monitoring.sendEvent(`chat-intent-matched:${intent.id}`);
    await intent.handler(message);
  } else {
    monitoring.sendEvent("chat-intent-missed", { message: text });
    await fallbackIntent.handler(message);
  }
}

let started = false;

/** Installs the assistant's subscriptions; a second call does nothing. */
export function startAssistant(): void {
  if (started) return;
  started = true;

  // Notifications come once per batch of changes: only the newest message is considered, and
  // each message once.
  let lastConsidered: string | undefined;
  subscribe(chatStore, () => {
    const newest = chatStore.messages.at(-1);
    if (!newest || newest.id === lastConsidered) return;
    lastConsidered = newest.id;
    if (!newest.isUserMessage) return;
    // Handlers are not serialised: a waiting handler does not hold up the next request.
    answerUserMessage(newest).catch((failure: unknown) => platform.logger.error(failure));
  });

  let currentUserId = userStore.user?.id;
  subscribeKey(userStore, "user", (user) => {
    if (user?.id === currentUserId) return;
    botMessageQueue.clear();
    currentUserId = user?.id;
    if (user) postWelcomeMessages();
  });

  subscribe(userStore, () => {
    if (!userStore.user && chatStore.messages.length > 0) chatStore.messages = [];
  });
}

/** Each new EHR launch token with a complete patient becomes an "epic-launch" request. */
export function watchEhrLaunch(): void {
  subscribeKey(authStore, "ehrToken", (token) => {
    if (!token) return;
    const { patient } = token;
    const patientName = `${patient.firstName ?? ""} ${patient.lastName ?? ""}`.trim();
    if (!patient.fhirId || !patientName || !patient.dob) return;
    sendUserMessage("epic-launch", {
      consultationMetadata: {
        ehr: { name: "epic", encounterId: token.encounter },
        patientMrn: patient.fhirId,
        patientName,
        patientDoB: patient.dob,
      },
    });
  });
}

// The page starts the assistant by loading it: the EHR watcher at once, the rest once the
// loading step is over.
watchEhrLaunch();
queueMicrotask(startAssistant);
