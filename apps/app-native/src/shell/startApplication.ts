// The page's start-up beyond the platform: telemetry, connectivity and the session, once per page.
import { startConnectivity } from "../connectivity";
import { startDocumentStore } from "../documents";
import { startMonitoring } from "../monitoring";
import { startSession } from "../session";

let started = false;

export function startApplication(): void {
  if (started) return;
  started = true;
  startMonitoring();
  startConnectivity();
  startDocumentStore();
  startSession();
}
