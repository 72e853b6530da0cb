import { platform } from "../platform";
import { monitoring } from "./monitoring";

export const monitoringServiceName = "brelo-desktop-frontend-app";

/** The operating system the product is built for, fixed at build time, not read from the machine. */
export const osProperty = {
  arch: "x86_64",
  platform: { name: "windows", version: "10.0.20348", type: "Windows_NT" },
  family: "windows",
} as const;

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
    allowedTracingUrls: [import.meta.env.VITE_API_URL],
  });
  // The version travels as a global property rather than as the client's version.
  platform.appInfo.getVersion().then(
    (version) => monitoring.addGlobalProperty("appVersion", version),
    (error: unknown) => platform.logger.error(error),
  );
  monitoring.addGlobalProperty("os", osProperty);
}
