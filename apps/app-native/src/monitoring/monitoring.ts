// The one facade over the telemetry client: start-up settings, the monitored user, session
// replays for the makers' own organisation only, analytics actions and error reports.
//
// The client is a large module, and starting it is work of its own: the page loads it once it has
// painted (`loadTelemetryClient`). Until then the facade keeps every call, in order, and hands them
// over when the client is there; it knows the user at once.
import type { DefaultPrivacyLevel, datadogRum } from "@datadog/browser-rum";
import type { AnalyticsActionName } from "./actions";

type TelemetryClient = typeof datadogRum;

let client: TelemetryClient | undefined;
let loading: Promise<void> | undefined;
const waiting: ((client: TelemetryClient) => void)[] = [];

function toClient(call: (client: TelemetryClient) => void): void {
  if (client) call(client);
  else waiting.push(call);
}

/**
 * Loads the telemetry client and hands it the calls made so far, in order; later calls go
 * straight to it. Settles once it has them; a failed load can be tried again.
 */
export function loadTelemetryClient(): Promise<void> {
  loading ??= import("@datadog/browser-rum").then(
    ({ datadogRum }) => {
      // Calls made while the kept ones run queue behind them.
      while (waiting.length) waiting.shift()!(datadogRum);
      client = datadogRum;
    },
    (failure: unknown) => {
      loading = undefined;
      throw failure;
    },
  );
  return loading;
}

/** The user as handed to the client: `name` is the display name. */
interface ClientUser {
  id: string;
  email: string;
  name: string;
  organization?: MonitoredOrganization;
}
let user: ClientUser | undefined;

/** The makers' own organisations: only their users' sessions are replay-recorded. */
export const internalOrganizationName = "daroveri";
export const internalOrganizations: readonly string[] = [internalOrganizationName];

export interface MonitoredOrganization {
  name?: string | null;
  displayName?: string | null;
}

/** The user as monitoring knows them; no other profile field is sent. */
export interface MonitoredUser {
  id: string;
  email: string;
  displayName: string;
  organization?: MonitoredOrganization | null;
}

export interface MonitoringInitOptions {
  applicationId: string;
  clientToken: string;
  site: string;
  env: string;
  appVersion?: string;
  serviceName: string;
  allowedTracingUrls: (string | RegExp)[];
  privacyLevel?: `${DefaultPrivacyLevel}`;
  autoTrackUserInteractions?: boolean;
}

/** The element attribute that would name an action; no element of the page carries it. */
export const actionNameAttribute = "data-analytics-name";

/** Whether the current user belongs to one of the internal organisations. */
export function shouldRecordSession(): boolean {
  const name = monitoring.getUser()?.organization?.name;
  return typeof name === "string" && internalOrganizations.includes(name);
}

export const monitoring = {
  init(options: MonitoringInitOptions): void {
    toClient((datadogRum) =>
      datadogRum.init({
        service: options.serviceName,
        applicationId: options.applicationId,
        clientToken: options.clientToken,
        site: options.site,
        env: options.env,
        version: options.appVersion,
        allowedTracingUrls: options.allowedTracingUrls,
        sessionSampleRate: 100,
        // Every recorded session may carry a replay, but recording starts only when asked.
        sessionReplaySampleRate: 100,
        startSessionReplayRecordingManually: true,
        trackUserInteractions: options.autoTrackUserInteractions ?? false,
        trackResources: true,
        trackLongTasks: true,
        defaultPrivacyLevel: options.privacyLevel ?? "mask",
        actionNameAttribute,
        // The web view may refuse cookies for the app's own scheme.
        sessionPersistence: ["cookie", "local-storage"],
      }),
    );
  },

  setUser(monitored: MonitoredUser): void {
    const record: ClientUser = {
      id: monitored.id,
      email: monitored.email,
      name: monitored.displayName,
      organization: monitored.organization ?? undefined,
    };
    user = record;
    toClient((datadogRum) => datadogRum.setUser({ ...record }));
    monitoring.startSessionRecording();
  },

  clearUser(): void {
    // Stop first: whether to stop depends on who the user was.
    monitoring.stopSessionRecording();
    user = undefined;
    toClient((datadogRum) => datadogRum.clearUser());
  },

  getUser(): MonitoredUser | undefined {
    if (!user) return undefined;
    const { name, ...rest } = user;
    return { ...rest, displayName: name };
  },

  addGlobalProperty(key: string, value: unknown): void {
    toClient((datadogRum) => datadogRum.setGlobalContextProperty(key, value));
  },

  removeGlobalProperty(key: string): void {
    toClient((datadogRum) => datadogRum.removeGlobalContextProperty(key));
  },

  sendEvent(name: AnalyticsActionName, data?: object): void {
    toClient((datadogRum) => datadogRum.addAction(name, data));
  },

  sendError(error: unknown, context?: object): void {
    toClient((datadogRum) => datadogRum.addError(error, context));
  },

  startSessionRecording(): void {
    if (shouldRecordSession()) toClient((datadogRum) => datadogRum.startSessionReplayRecording());
  },

  stopSessionRecording(): void {
    if (shouldRecordSession()) toClient((datadogRum) => datadogRum.stopSessionReplayRecording());
  },
};

export type Monitoring = typeof monitoring;
