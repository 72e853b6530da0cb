// The one client of the cloud service, and the identity provider's client for the token refresh.
// Both go through the platform's fetch service (the host's HTTP service and its allow-list). A
// call fails only when nothing could be sent or received; an error status is a result. Nothing
// is retried and nothing times out.
import createClient, { type Client, type Middleware } from "openapi-fetch";
import { platform } from "../platform";
import type { accountsPaths, paths } from "./api-types";
import { accountsBaseUrl, apiServerUrl } from "./config";

/** The outcome of every call. */
export interface ApiResult<T = unknown, E = unknown> {
  /** The parsed body of a 2xx answer; {} for 204 or an empty body. */
  data?: T;
  /** The body of any other answer: its JSON when it parses, else its text; {} when empty. */
  error?: E;
  response: Response;
}

export type ApiClient = Client<paths>;
export type AccountsClient = Client<accountsPaths>;

type AccessTokenProvider = () => string | null | undefined;

let accessTokenProvider: AccessTokenProvider = () => undefined;

/** Registers where `authMiddleware` reads the current access token from. */
export function setAccessTokenProvider(provider: AccessTokenProvider): void {
  accessTokenProvider = provider;
}

/** Adds the bearer token, unless the request names its own "Authorization". */
export const authMiddleware: Middleware = {
  onRequest({ request }) {
    if (request.headers.has("Authorization")) return undefined;
    const token = accessTokenProvider();
    if (!token) return undefined;
    request.headers.set("Authorization", `Bearer ${token}`);
    return request;
  },
};

interface AnyResult {
  data?: unknown;
  error?: unknown;
  response: Response;
}

/** An empty answer yields {} as its data or error, whatever the typed client made of it. */
function settleEmptyBody<R extends AnyResult>(result: R): R {
  const { response } = result;
  const empty = response.status === 204 || response.headers.get("Content-Length") === "0";
  if (response.ok) {
    return empty || result.data === undefined ? ({ data: {}, response } as R) : result;
  }
  return empty || result.error === undefined || result.error === ""
    ? ({ error: {}, response } as R)
    : result;
}

function wrap<M extends (...args: never[]) => Promise<AnyResult>>(method: M): M {
  return (async (...args: Parameters<M>) => settleEmptyBody(await method(...args))) as M;
}

/** A client of `baseUrl` over the platform's fetch service. */
export function createServiceClient<P extends object>(baseUrl: string): Client<P> {
  const client = createClient<P>({
    baseUrl,
    // Looked up per call: the platform binds its services at page start-up.
    fetch: (request) => platform.fetch(request),
    headers: { "Content-Type": "application/json" },
  });
  return {
    ...client,
    request: wrap(client.request),
    GET: wrap(client.GET),
    PUT: wrap(client.PUT),
    POST: wrap(client.POST),
    DELETE: wrap(client.DELETE),
    OPTIONS: wrap(client.OPTIONS),
    HEAD: wrap(client.HEAD),
    PATCH: wrap(client.PATCH),
    TRACE: wrap(client.TRACE),
  };
}

let apiClient: ApiClient | undefined;
let accountsClient: AccountsClient | undefined;

/** The cloud service's client, created on first use, with `authMiddleware`. */
export function getApiClient(): ApiClient {
  if (!apiClient) {
    apiClient = createServiceClient<paths>(apiServerUrl);
    apiClient.use(authMiddleware);
  }
  return apiClient;
}

/** The identity provider's client: no middleware; only the token refresh uses it. */
export function getAccountsClient(): AccountsClient {
  accountsClient ??= createServiceClient<accountsPaths>(accountsBaseUrl);
  return accountsClient;
}
