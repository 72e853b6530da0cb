import { toError } from "../errors";
import { listen } from "../transport";

export interface LoggerService {
  debug(message: string): void;
  info(message: string): void;
  warn(message: string): void;
  /** Logs any value at error level, turned into an Error first. */
  error(value: unknown): void;
}

/** A record of the host's log plugin: level 1 (trace) to 5 (error). */
interface HostLogRecord {
  level: number;
  message: string;
}

const ansiEscape = new RegExp(`${String.fromCharCode(27)}\\[[0-?]*[ -/]*[@-~]`, "g");

const byLevel: Record<number, (message: string) => void> = {
  1: (message) => console.log(message),
  2: (message) => console.debug(message),
  3: (message) => console.info(message),
  4: (message) => console.warn(message),
  5: (message) => console.error(message),
};

/**
 * The page's logger. Creating it installs the page-wide handlers: an uncaught error or unhandled
 * rejection anywhere is logged at error level and the page goes on. They stay for the life of the
 * page, or until `signal` aborts.
 */
export function createLogger(signal?: AbortSignal): LoggerService {
  const logger: LoggerService = {
    debug: (message) => console.debug(message),
    info: (message) => console.info(message),
    warn: (message) => console.warn(message),
    error: (value) => console.error(toError(value)),
  };

  window.addEventListener(
    "error",
    (event) => {
      event.preventDefault();
      // A script error from elsewhere carries no error object, only its message.
      logger.error((event.error as unknown) ?? event.message);
    },
    { signal },
  );
  window.addEventListener(
    "unhandledrejection",
    (event) => {
      event.preventDefault();
      logger.error(event.reason);
    },
    { signal },
  );
  const unlisten = listen<HostLogRecord>("log://log", ({ level, message }) => {
    (byLevel[level] ?? byLevel[1])(message.replace(ansiEscape, ""));
  });
  signal?.addEventListener("abort", unlisten);

  return logger;
}
