import { invoke } from "../transport";

/** A standard fetch, carried over the host's HTTP service (which applies the allow-list). */
export type FetchService = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

/** What plugin:http|fetch answers. */
interface HostResponse {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  url: string;
  /** The body exactly as received. */
  body: string;
}

const nullBodyStatuses = new Set([204, 205, 304]);

export function createFetch(): FetchService {
  return async (input, init) => {
    const request =
      input instanceof Request && init === undefined ? input : new Request(input, init);
    const signal = request.signal;
    signal.throwIfAborted();
    const headers: Record<string, string> = {};
    request.headers.forEach((value, name) => {
      headers[name.toLowerCase()] = value;
    });
    // Some web views leave `Request.body` undefined rather than exposing a stream, so the method
    // decides too.
    const hasBody = request.body !== null && request.method !== "GET" && request.method !== "HEAD";
    const body = hasBody ? toBase64(await request.arrayBuffer()) : null;

    signal.throwIfAborted();

    // The abort reaches the host, which ends the transfer and closes its connection; the call
    // settles at once with the signal's reason, as a standard fetch does.
    const requestId = crypto.randomUUID();
    let onAbort: () => void = () => undefined;
    const aborted = new Promise<never>((_, reject) => {
      onAbort = () => {
        invoke("plugin:http|abort", { requestId }).catch(() => undefined);
        reject(signal.reason as Error);
      };
      signal.addEventListener("abort", onAbort, { once: true });
    });
    let answer: HostResponse;
    try {
      answer = await Promise.race([
        invoke<HostResponse>("plugin:http|fetch", {
          url: request.url,
          method: request.method,
          headers,
          body,
          requestId,
        }),
        aborted,
      ]);
    } catch (failure) {
      if (signal.aborted) throw signal.reason;
      // The host refuses with a text (an address outside the allow-list, a transport failure);
      // like a failed standard fetch, the call rejects with a TypeError carrying it.
      throw typeof failure === "string" ? new TypeError(failure) : failure;
    } finally {
      signal.removeEventListener("abort", onAbort);
    }

    const response = new Response(nullBodyStatuses.has(answer.status) ? null : answer.body, {
      status: answer.status,
      statusText: "",
      headers: answer.headers,
    });
    Object.defineProperty(response, "url", { value: answer.url });
    return response;
  };
}

function toBase64(buffer: ArrayBuffer): string {
  const bytes = new Uint8Array(buffer);
  const chunk = 0x8000;
  let binary = "";
  for (let start = 0; start < bytes.length; start += chunk) {
    binary += String.fromCharCode(...bytes.subarray(start, start + chunk));
  }
  return btoa(binary);
}
