// The start-up of connectivity installs listeners and a timer once per page, so it has a file of
// its own (a fresh module state).
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { connectivityStore, startConnectivity } from "./connectivityStore";
import { answers, heldAnswer, serveHealth } from "./testing/fakeHealth";

const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await vi.advanceTimersByTimeAsync(0);
    await new Promise((resolve) => setImmediate(resolve));
  }
};

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
});

afterEach(() => {
  vi.useRealTimers();
});

it("checks at once, every 5 minutes online or not, and whenever the browser comes back online", async () => {
  const server = serveHealth();
  expect(connectivityStore.isOnline).toBe(navigator.onLine);
  expect(connectivityStore.isListeningToApiAvailability).toBe(false);

  startConnectivity();
  await settle();
  expect(connectivityStore.isListeningToApiAvailability).toBe(true);
  expect(server.requests).toEqual(["GET /v1/health"]);

  // A second start adds no check, no timer and no listener.
  startConnectivity();
  await settle();
  expect(server.requests).toHaveLength(1);

  // Going offline shows at once and checks nothing.
  server.answer = answers.transportFailure();
  window.dispatchEvent(new Event("offline"));
  await settle();
  expect(connectivityStore.isOnline).toBe(false);
  expect(server.requests).toHaveLength(1);

  // The periodic check runs offline too.
  await vi.advanceTimersByTimeAsync(299_999);
  expect(server.requests).toHaveLength(1);
  await vi.advanceTimersByTimeAsync(1);
  await settle();
  expect(server.requests).toHaveLength(2);
  expect(connectivityStore.isApiAvailable).toBe(false);

  // Back online: checked at once, and the service is reachable again.
  server.answer = answers.ok();
  window.dispatchEvent(new Event("online"));
  await settle();
  expect(connectivityStore.isOnline).toBe(true);
  expect(server.requests).toHaveLength(3);
  expect(connectivityStore.isApiAvailable).toBe(true);

  // An "online" while the periodic check runs is queued once behind it: the periodic check went
  // out before the network came back and fails, the queued one sees the service again.
  const held = heldAnswer(answers.transportFailure());
  server.answer = held.answer;
  await vi.advanceTimersByTimeAsync(300_000);
  server.answer = answers.ok();
  window.dispatchEvent(new Event("online"));
  window.dispatchEvent(new Event("online"));
  await settle();
  expect(server.requests).toHaveLength(4);
  held.release();
  await settle();
  expect(connectivityStore.isChecking).toBe(false);
  expect(server.requests).toHaveLength(5);
  expect(connectivityStore.isApiAvailable).toBe(true);
});
