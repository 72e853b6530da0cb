// The page's start-up beyond the platform: telemetry, connectivity and the session, once per page.
import { subscribeKey } from "valtio/utils";
import { connectivityStore, startConnectivity } from "../connectivity";
import { startDocumentStore } from "../documents";
import { startMonitoring } from "../monitoring";
import { resumeSession, startSession, userStore } from "../session";
import { queryClient } from "./queryClient";

let started = false;

export function startApplication(): void {
  if (started) return;
  started = true;
  startMonitoring();
  startConnectivity();
  startDocumentStore();
  startSession();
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
