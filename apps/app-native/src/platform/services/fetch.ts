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
    // WebKit cannot serialise a form that holds a blob ("Unable to read form data blob"), so a form
    // is encoded here, as the browser would encode it.
    if (init?.body instanceof FormData) {
      const { bytes, contentType } = await encodeMultipart(init.body);
      const formHeaders = new Headers(init.headers);
      formHeaders.set("content-type", contentType);
      init = { ...init, headers: formHeaders, body: bytes };
    }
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

/** A form as multipart/form-data: each entry a part, a blob with its file name and type. */
export async function encodeMultipart(
  form: FormData,
): Promise<{ bytes: Uint8Array<ArrayBuffer>; contentType: string }> {
  const random = crypto.getRandomValues(new Uint8Array(12));
  const boundary = `----MarvekFormBoundary${Array.from(random, (b) => b.toString(16).padStart(2, "0")).join("")}`;
  const encoder = new TextEncoder();
  // Quotes and line breaks in names are escaped the way browsers escape them.
  const quoted = (text: string) =>
    `"${text.replace(/\r/g, "%0D").replace(/\n/g, "%0A").replace(/"/g, "%22")}"`;
  const pieces: Uint8Array[] = [];
  for (const [name, value] of form.entries()) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name=${quoted(name)}`;
    if (typeof value === "string") {
      pieces.push(encoder.encode(`${head}\r\n\r\n`), encoder.encode(value));
    } else {
      head += `; filename=${quoted(value.name)}\r\nContent-Type: ${value.type || "application/octet-stream"}`;
      pieces.push(encoder.encode(`${head}\r\n\r\n`), new Uint8Array(await value.arrayBuffer()));
    }
    pieces.push(encoder.encode("\r\n"));
  }
  pieces.push(encoder.encode(`--${boundary}--\r\n`));
  const bytes = new Uint8Array(pieces.reduce((size, piece) => size + piece.length, 0));
  let offset = 0;
  for (const piece of pieces) {
    bytes.set(piece, offset);
    offset += piece.length;
  }
  return { bytes, contentType: `multipart/form-data; boundary=${boundary}` };
}
