import { parseEhrLaunchLink } from "../ehrLaunchLink";
import { invoke, listen, type Unlisten } from "../transport";

export type AuthEventKind = "success" | "error";

/**
 * What "auth:success" and "auth:error" carry: the token response of a browser sign-in or an error
 * text as the host sent them, or an `EhrLaunchToken` made of an EHR launch link.
 */
export type AuthEventCallback = (payload: unknown) => void;

export interface AuthService {
  /** Starts a browser sign-in. */
  login(): Promise<unknown>;
  /** Clears the host's token and signs out in the browser. */
  logout(): Promise<unknown>;
  /** Subscribes to the host's sign-in events; returns the unsubscribe function. */
  listen(kind: AuthEventKind, callback: AuthEventCallback): Unlisten;
  /**
   * From now on launch links reach "success" listeners at once; answers the launches the host
   * kept while the inbox was closed (start-up, page load, signed out), each once, as the
   * listeners would get them.
   */
  openLaunchInbox(): Promise<unknown[]>;
  /** From now on the host keeps launch links until the inbox is opened again. */
  closeLaunchInbox(): Promise<void>;
}

const launchLinkPrefix = `${import.meta.env.VITE_APP_SCHEME}://`;

/** A launch link becomes an `EhrLaunchToken`, or nothing when it does not parse (logged there). */
function readPayload(payload: unknown): { payload: unknown } | undefined {
  if (typeof payload === "string" && payload.startsWith(launchLinkPrefix)) {
    const token = parseEhrLaunchLink(payload);
    return token ? { payload: token } : undefined;
  }
  return { payload };
}

export function createAuth(): AuthService {
  return {
    login: () => invoke("plugin:auth|login"),
    logout: () => {
      // Not awaited: a failure here reaches the logger as an unhandled rejection.
      void invoke("plugin:auth|clear_token");
      return invoke("plugin:auth|logout");
    },
    listen: (kind, callback) =>
      listen(kind === "success" ? "auth:success" : "auth:error", (payload) => {
        const read = readPayload(payload);
        if (read) callback(read.payload);
      }),
    openLaunchInbox: async () => {
      const taken: unknown[] = [];
      for (const link of await invoke<unknown[]>("open_link_inbox")) {
        const read = readPayload(link);
        if (read) taken.push(read.payload);
      }
      return taken;
    },
    closeLaunchInbox: async () => {
      await invoke("close_link_inbox");
    },
  };
}
