// Whether the browser is online and whether the cloud service answers its health check. Checks run
// at start, every five minutes for the life of the page, whenever the browser comes back online,
// and when the user asks; they never overlap, and one asked for during another runs after it.
import { proxy, useSnapshot } from "valtio";
import { getApiClient } from "../session";

export interface ConnectivityState {
  /** The browser's online flag, followed through the window's "online" and "offline" events. */
  isOnline: boolean;
  /** The result of the last health check. */
  isApiAvailable: boolean;
  /** The periodic check has been started. */
  isListeningToApiAvailability: boolean;
  /** A health check is running. */
  isChecking: boolean;
  /** Milliseconds a health check may take. */
  timeout: number;
  /** Milliseconds between periodic health checks. */
  pollInterval: number;
}

export const connectivityStore = proxy<ConnectivityState>({
  isOnline: navigator.onLine,
  isApiAvailable: true,
  isListeningToApiAvailability: false,
  isChecking: false,
  timeout: 15_000,
  pollInterval: 300_000,
});

/** The service is healthy when it answers 2xx with the status "OK" within the time allowed. */
async function askHealth(): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error("timeout")), connectivityStore.timeout);
  });
  try {
    // A request that loses the race is left to finish; its answer is not read.
    const request = (async () => getApiClient().GET("/v1/health"))();
    const { data, response } = await Promise.race([request, timeout]);
    return response.ok && data?.status === "OK";
  } catch {
    // Timed out, or no answer at all.
    return false;
  } finally {
    clearTimeout(timer);
  }
}

// The check under way, and the one asked for while it runs. A request made while a check runs
// may carry news the running check cannot see (the network came back after it was sent), so it
// is run once more afterwards; any number of such requests make one more check.
let running: Promise<void> | undefined;
let queued: Promise<void> | undefined;

function runCheck(): Promise<void> {
  connectivityStore.isChecking = true;
  const check = (async () => {
    try {
      connectivityStore.isApiAvailable = await askHealth();
    } finally {
      connectivityStore.isChecking = false;
      running = undefined;
    }
  })();
  running = check;
  return check;
}

/**
 * Runs one health check; resolves when the result is in. A check asked for while one runs is
 * queued once and runs when that one ends. Never rejects.
 */
export function checkApiHealth(): Promise<void> {
  if (!running) return runCheck();
  queued ??= running.then(() => {
    queued = undefined;
    return runCheck();
  });
  return queued;
}

/** The first call checks at once and then every `pollInterval`; later calls do nothing. */
export function startApiHealthPolling(): void {
  if (connectivityStore.isListeningToApiAvailability) return;
  connectivityStore.isListeningToApiAvailability = true;
  void checkApiHealth();
  // Runs for the life of the page, online or not.
  setInterval(() => void checkApiHealth(), connectivityStore.pollInterval);
}

let listeningToNetwork = false;

/** Follows the browser's online flag; coming back online checks the service at once. */
export function listenToNetworkStatus(): void {
  if (listeningToNetwork) return;
  listeningToNetwork = true;
  window.addEventListener("online", () => {
    connectivityStore.isOnline = true;
    void checkApiHealth();
  });
  window.addEventListener("offline", () => {
    connectivityStore.isOnline = false;
  });
}

/** Starts following connectivity; called once when the page's modules load. */
export function startConnectivity(): void {
  listenToNetworkStatus();
  startApiHealthPolling();
}

/** A snapshot of `connectivityStore` for views. */
export const useConnectivity = () => useSnapshot(connectivityStore);
