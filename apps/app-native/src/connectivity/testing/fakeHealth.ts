// A cloud service behind the platform's fetch service that answers the health check as a test
// tells it to, and counts the requests.
import { platform } from "../../platform";
import { connectivityStore } from "../connectivityStore";

export type HealthAnswer = () => Promise<Response>;

export const answers = {
  ok: (status = 200, body: unknown = { status: "OK" }): HealthAnswer => {
    return () =>
      Promise.resolve(
        new Response(JSON.stringify(body), {
          status,
          headers: { "Content-Type": "application/json" },
        }),
      );
  },
  /** What the platform's fetch does when the host cannot reach the service. */
  transportFailure: (): HealthAnswer => () =>
    Promise.reject(new TypeError("Could not connect to server")),
};

/** An answer that waits until the test releases it. */
export function heldAnswer(then: HealthAnswer = answers.ok()) {
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  return { answer: (() => released.then(then)) as HealthAnswer, release };
}

export function serveHealth() {
  const server = {
    requests: [] as string[],
    answer: answers.ok(),
  };
  platform.bind("fetch", async (input, init) => {
    const request =
      input instanceof Request && init === undefined ? input : new Request(input, init);
    server.requests.push(`${request.method} ${new URL(request.url).pathname}`);
    return server.answer();
  });
  return server;
}

/** Puts the store back to its start values. */
export function resetConnectivityStore(): void {
  Object.assign(connectivityStore, {
    isOnline: true,
    isApiAvailable: true,
    isListeningToApiAvailability: false,
    isChecking: false,
    timeout: 15_000,
    pollInterval: 300_000,
  });
}
