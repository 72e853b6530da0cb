// The page's start-up beyond the platform, once per page and in this order: telemetry,
// connectivity, the document store, the session, update checks, the assistant; the telemetry
// client itself and the audio contexts once the page has painted. The entry script calls it before the page's first render; no module starts
// anything as it loads.
import { subscribeKey } from "valtio/utils";
import { startAssistant, watchEhrLaunch } from "../assistant";
import { connectivityStore, startConnectivity } from "../connectivity";
import { startDocumentStore } from "../documents";
import { loadTelemetryClient, startMonitoring } from "../monitoring";
import { platform } from "../platform";
import { resumeSession, startSession, userStore } from "../session";
import { startUpdateChecks } from "../updates";
import { queryClient } from "./queryClient";

let started = false;

export function startApplication(): void {
  if (started) return;
  started = true;
  startMonitoring();
  startConnectivity();
  startDocumentStore();
  startSession();
  startUpdateChecks();
  // The assistant listens before any user can sign in, so that it greets the first one; its EHR
  // watcher at once, the rest once this step is over.
  watchEhrLaunch();
  queueMicrotask(startAssistant);
  // A session kept through an outage comes back as soon as the service answers its health check
  // again (the periodic check, coming back online, or the user's "Try again").
  subscribeKey(connectivityStore, "isApiAvailable", (available) => {
    if (available) resumeSession();
  });
  // The server-state cache holds the user's own lists (templates among them): a change of user
  // starts it empty.
  let cacheOwner = userStore.user?.id;
  subscribeKey(userStore, "user", (user) => {
    if (user?.id === cacheOwner) return;
    cacheOwner = user?.id;
    void queryClient.resetQueries();
  });
}

/**
 * The page's pool of audio contexts. Making the first context starts the web view's media stack,
 * which holds the page's only thread for a while, so it is made once the page shows its screen;
 * the contexts still wait for the user's first gesture, as before.
 */
export function startAudioContexts(): void {
  void import("../audio").then(({ getAudioContextPool }) => {
    if (typeof AudioContext === "function") getAudioContextPool();
  });
}

/**
 * What waits until the page has painted: the telemetry client, which then gets the calls kept
 * for it, and the audio contexts, unless `audioContextsAfterMs` puts them off further.
 */
export function startAfterFirstPaint(audioContextsAfterMs = 0): void {
  loadTelemetryClient().catch((failure: unknown) => platform.logger.error(failure));
  if (audioContextsAfterMs > 0) setTimeout(startAudioContexts, audioContextsAfterMs);
  else startAudioContexts();
}
