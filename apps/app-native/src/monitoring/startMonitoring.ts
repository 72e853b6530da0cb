import { platform } from "../platform";
import { monitoring } from "./monitoring";

export const monitoringServiceName = "brelo-desktop-frontend-app";

let started = false;

/** Starts the telemetry client once per page, with the build settings. */
export function startMonitoring(): void {
  if (started) return;
  started = true;
  monitoring.init({
    applicationId: import.meta.env.VITE_DATADOG_APPLICATION_ID,
    clientToken: import.meta.env.VITE_DATADOG_CLIENT_TOKEN,
    site: import.meta.env.VITE_DATADOG_SITE,
    serviceName: monitoringServiceName,
    env: import.meta.env.VITE_DATADOG_ENV,
    privacyLevel: "mask-user-input",
    allowedTracingUrls: [import.meta.env.VITE_API_SERVER_URL],
  });
  // The version travels as a global property rather than as the client's version.
  platform.appInfo.getVersion().then(
    (version) => monitoring.addGlobalProperty("appVersion", version),
    (error: unknown) => platform.logger.error(error),
  );
  // Sessions are told apart by the system they really ran on, which only the host can read.
  platform.appInfo.getOs().then(
    (os) => monitoring.addGlobalProperty("os", os),
    (error: unknown) => platform.logger.error(error),
  );
}
