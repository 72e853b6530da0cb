// The assistant at work: it answers each user request, greets each newly signed-in user, clears
// the chat at sign-out, and turns EHR launches into consultation requests.
import { subscribe } from "valtio";
import { subscribeKey } from "valtio/utils";
import { monitoring } from "../monitoring";
import { platform } from "../platform";
import { authStore, featureFlagStore, handleAuthSuccess, userStore } from "../session";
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

  watchLaunchInbox();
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
      ehrLaunch: token,
    });
  });
}

/**
 * A launch can start a consultation only while a user is signed in with that user's flags
 * loaded: earlier, the flag check would discard it, and the chat it answers in would be emptied.
 */
const canTakeLaunches = () =>
  authStore.isAuthenticated && Boolean(userStore.user) && featureFlagStore.loaded;

/**
 * Opens the host's launch inbox while launches can be taken (handing each kept launch to the
 * session as the host's event would), and closes it otherwise, so the host keeps them meanwhile.
 */
export function watchLaunchInbox(): void {
  // The host starts with the inbox closed, and a page is reloaded only after signing out.
  let open = false;
  // The host's calls run as tasks of their own: one after the other keeps their order.
  let calls = Promise.resolve();
  const update = () => {
    const ready = canTakeLaunches();
    if (ready === open) return;
    open = ready;
    calls = calls
      .then(async () => {
        if (!ready) return platform.auth.closeLaunchInbox();
        for (const launch of await platform.auth.openLaunchInbox()) {
          try {
            handleAuthSuccess(launch);
          } catch {
            // Refused (the flag is off) and logged by the session.
          }
        }
      })
      .catch((failure: unknown) => platform.logger.error(failure));
  };
  subscribe(authStore, update);
  subscribe(userStore, update);
  subscribe(featureFlagStore, update);
  update();
}
