// The one facade over the telemetry client: start-up settings, the monitored user, session
// replays for the makers' own organisation only, analytics actions and error reports.
import { datadogRum, type DefaultPrivacyLevel } from "@datadog/browser-rum";
import type { AnalyticsActionName } from "./actions";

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
    });
  },

  setUser(user: MonitoredUser): void {
    datadogRum.setUser({
      id: user.id,
      email: user.email,
      name: user.displayName,
      organization: user.organization ?? undefined,
    });
    monitoring.startSessionRecording();
  },

  clearUser(): void {
    // Stop first: whether to stop depends on who the user was.
    monitoring.stopSessionRecording();
    datadogRum.clearUser();
  },

  getUser(): MonitoredUser | undefined {
    const { id, email, name, ...rest } = datadogRum.getUser() as Record<string, unknown>;
    if (typeof id !== "string" && typeof id !== "number") return undefined;
    return {
      ...rest,
      id: String(id),
      email: typeof email === "string" ? email : "",
      displayName: typeof name === "string" ? name : "",
    };
  },

  addGlobalProperty(key: string, value: unknown): void {
    datadogRum.setGlobalContextProperty(key, value);
  },

  removeGlobalProperty(key: string): void {
    datadogRum.removeGlobalContextProperty(key);
  },

  sendEvent(name: AnalyticsActionName, data?: object): void {
    datadogRum.addAction(name, data);
  },

  sendError(error: unknown, context?: object): void {
    datadogRum.addError(error, context);
  },

  startSessionRecording(): void {
    if (shouldRecordSession()) datadogRum.startSessionReplayRecording();
  },

  stopSessionRecording(): void {
    if (shouldRecordSession()) datadogRum.stopSessionReplayRecording();
  },
};

export type Monitoring = typeof monitoring;
