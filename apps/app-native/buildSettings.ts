// Settings a profile leaves to the build: a value written "${NAME}" comes from the environment
// variable NAME, or from the file that NAME_FILE names. The host's build (cmake/profile.cmake)
// reads them the same way. A release without them could never verify an update or report to
// telemetry, so a missing or malformed one stops the build, naming it.
import { readFileSync } from "node:fs";

const reference = /^\$\{([A-Z][A-Z0-9_]*)\}$/;

// Shapes the telemetry client needs; an all-zero identifier is a placeholder, not a setting.
const shapes: Record<string, RegExp> = {
  MARVEK_DATADOG_APPLICATION_ID:
    /^(?!0{8}-0{4})[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/,
  MARVEK_DATADOG_CLIENT_TOKEN: /^pub(?!0{32})[0-9a-f]{32}$/,
};

function settingValue(name: string, env: NodeJS.ProcessEnv): string {
  const direct = env[name];
  const file = env[`${name}_FILE`];
  let value: string | undefined;
  if (direct) value = direct;
  else if (file) value = readFileSync(file, "utf8").trim();
  if (!value) {
    throw new Error(
      `The build setting ${name} is missing: set ${name}, or ${name}_FILE to a file holding it (README, "Production builds").`,
    );
  }
  const shape = shapes[name];
  if (shape && !shape.test(value)) throw new Error(`The build setting ${name} is malformed.`);
  return value;
}

/** The profile with every "${NAME}" value replaced by its build setting. */
export function resolveBuildSettings<T>(profile: T, env: NodeJS.ProcessEnv = process.env): T {
  const resolve = (value: unknown): unknown => {
    if (typeof value === "string") {
      const match = reference.exec(value);
      return match ? settingValue(match[1], env) : value;
    }
    if (Array.isArray(value)) return value.map(resolve);
    if (value && typeof value === "object") {
      return Object.fromEntries(Object.entries(value).map(([key, v]) => [key, resolve(v)]));
    }
    return value;
  };
  return resolve(profile) as T;
}
