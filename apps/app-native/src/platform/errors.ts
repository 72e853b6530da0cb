// The error classes the whole front end shares. Failures carry a name, not a numeric code;
// callers test the class or `statusCode`.

export interface AppErrorOptions {
  context?: unknown;
  cause?: unknown;
}

export class AppError extends Error {
  readonly context: unknown;
  override readonly cause: unknown;

  constructor(name: string, message: string, options?: AppErrorOptions) {
    super(message);
    this.name = name;
    this.context = options?.context;
    this.cause = options?.cause;
  }
}

/** Message "<status>: <text>"; the host's HTTP service always leaves the status text empty. */
export class HttpError extends AppError {
  readonly statusCode: number;

  constructor(statusCode: number, statusText: string, options?: AppErrorOptions) {
    super("HTTP", `${statusCode}: ${statusText}`, options);
    this.statusCode = statusCode;
  }
}

/** The microphone could not be opened or its stream was lost; the context holds the device id. */
export class MicrophoneAccessError extends AppError {
  constructor(message: string, options?: AppErrorOptions) {
    super("MICROPHONE_ACCESS", message, options);
  }
}

const UNSTRINGIFIABLE = "[Unable to stringify the thrown value]";

/** Any thrown value as an Error: Errors unchanged, anything else by its JSON text. */
export function toError(value: unknown): Error {
  if (value instanceof Error) return value;
  // JSON.stringify gives undefined (despite its type) for undefined, functions and symbols.
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch {
    text = undefined; // a cycle, a BigInt
  }
  return new Error(text ?? UNSTRINGIFIABLE);
}
