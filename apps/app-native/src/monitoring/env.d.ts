// Build settings of monitoring beyond those every area shares (config/<profile>.json,
// "frontend" section).
interface ImportMetaEnv {
  /** The telemetry environment: "prod" in production. */
  readonly VITE_DATADOG_ENV: string;
}
