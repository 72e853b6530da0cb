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
}

const launchLinkPrefix = `${import.meta.env.VITE_APP_SCHEME}://`;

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
        if (typeof payload === "string" && payload.startsWith(launchLinkPrefix)) {
          // A link that does not parse has been logged by the parser and is dropped.
          const token = parseEhrLaunchLink(payload);
          if (token) callback(token);
          return;
        }
        callback(payload);
      }),
  };
}
