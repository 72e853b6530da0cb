import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { checkApiHealth, connectivityStore } from "./connectivityStore";
import {
  answers,
  heldAnswer,
  resetConnectivityStore,
  serveHealth,
  type HealthAnswer,
} from "./testing/fakeHealth";

/** Lets promises, and happy-dom's own work behind Response, run. */
const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await vi.advanceTimersByTimeAsync(0);
    await new Promise((resolve) => setImmediate(resolve));
  }
};

let server: ReturnType<typeof serveHealth>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  resetConnectivityStore();
  server = serveHealth();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("checkApiHealth", () => {
  it.each<{ name: string; answer: HealthAnswer; available: boolean }>([
    { name: '200 with status "OK"', answer: answers.ok(), available: true },
    {
      name: "200 with another status",
      answer: answers.ok(200, { status: "DOWN" }),
      available: false,
    },
    { name: "200 without a status", answer: answers.ok(200, {}), available: false },
    {
      name: "204 without a body",
      answer: () => Promise.resolve(new Response(null, { status: 204 })),
      available: false,
    },
    {
      name: "200 that is not JSON",
      answer: () => Promise.resolve(new Response("OK")),
      available: false,
    },
    { name: '500 with status "OK"', answer: answers.ok(500, { status: "OK" }), available: false },
    { name: "a transport failure", answer: answers.transportFailure(), available: false },
  ])("$name: available = $available", async ({ answer, available }) => {
    // From the opposite state, so that the check has to change it.
    connectivityStore.isApiAvailable = !available;
    server.answer = answer;
    const check = checkApiHealth();
    expect(connectivityStore.isChecking).toBe(true);
    await settle();
    await expect(check).resolves.toBeUndefined();
    expect(server.requests).toEqual(["GET /v1/health"]);
    expect(connectivityStore.isApiAvailable).toBe(available);
    expect(connectivityStore.isChecking).toBe(false);
  });

  it("gives up after 15 s, and a late success does not count", async () => {
    server.answer = () =>
      new Promise<void>((resolve) => setTimeout(resolve, 16_000)).then(answers.ok());
    const check = checkApiHealth();
    await vi.advanceTimersByTimeAsync(14_999);
    expect(connectivityStore.isChecking).toBe(true);
    expect(connectivityStore.isApiAvailable).toBe(true);

    await vi.advanceTimersByTimeAsync(1);
    await settle();
    await check;
    expect(connectivityStore.isApiAvailable).toBe(false);
    expect(connectivityStore.isChecking).toBe(false);

    await vi.advanceTimersByTimeAsync(1_000);
    await settle();
    expect(connectivityStore.isApiAvailable).toBe(false);
  });

  it("an answer within the time allowed wins the race", async () => {
    connectivityStore.isApiAvailable = false;
    server.answer = () =>
      new Promise<void>((resolve) => setTimeout(resolve, 14_000)).then(answers.ok());
    void checkApiHealth();
    await vi.advanceTimersByTimeAsync(14_000);
    await settle();
    expect(connectivityStore.isApiAvailable).toBe(true);
    // The timer is gone with the check: nothing flips the state later.
    await vi.advanceTimersByTimeAsync(2_000);
    expect(connectivityStore.isApiAvailable).toBe(true);
  });

  it("runs checks asked for while one runs once more after it, so the newer result stays", async () => {
    // The first check goes out while the service is down; the network comes back while it runs.
    const held = heldAnswer(answers.ok(503, { status: "DOWN" }));
    server.answer = held.answer;
    const first = checkApiHealth();
    await settle();
    server.answer = answers.ok();
    const second = checkApiHealth();
    const third = checkApiHealth();
    await settle();
    expect(server.requests).toHaveLength(1);
    expect(connectivityStore.isChecking).toBe(true);

    held.release();
    await Promise.all([first, second, third]);
    await settle();
    expect(server.requests).toHaveLength(2);
    expect(connectivityStore.isApiAvailable).toBe(true);
    expect(connectivityStore.isChecking).toBe(false);

    // Nothing is left queued: the next check goes out on its own.
    void checkApiHealth();
    await settle();
    expect(server.requests).toHaveLength(3);
  });
});
