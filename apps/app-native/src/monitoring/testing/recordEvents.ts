// The analytics events a test caused, caught before they reach monitoring.
import { vi } from "vitest";
import { monitoring } from "../monitoring";

/** The events sent to monitoring, by name with their data. */
export function recordEvents() {
  const events: { name: string; data?: object }[] = [];
  vi.spyOn(monitoring, "sendEvent").mockImplementation((name, data) => {
    events.push(data === undefined ? { name } : { name, data });
  });
  return {
    events,
    names: () => events.map((event) => event.name),
  };
}
