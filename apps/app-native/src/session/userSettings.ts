// The signed-in user's own settings, kept in local storage under "settings:<user id>" with a
// version and a migration.
import { proxy } from "valtio";
import { monitoring } from "../monitoring";
import { platform } from "../platform";
import { userStore } from "./userStore";

export interface UserSettings {
  __version__: number;
  summaryTemplateId?: string;
  letterTemplateId?: string;
  codeSystemId?: string;
  /** Record with the web view's own media recorder instead of the MP3 encoder. */
  useNativeAudioEncoder: boolean;
}

export const userSettingsVersion = 2;

export const defaultUserSettings: Readonly<UserSettings> = {
  __version__: userSettingsVersion,
  useNativeAudioEncoder: false,
};

const settingsFields = [
  "__version__",
  "summaryTemplateId",
  "letterTemplateId",
  "codeSystemId",
  "useNativeAudioEncoder",
] as const satisfies readonly (keyof UserSettings)[];
type SettingsField = (typeof settingsFields)[number];

export const userSettings = proxy<UserSettings>({ ...defaultUserSettings });

export const userSettingsKey = (userId: string): string => `settings:${userId}`;
/** Holds "1" once the assistant has shown that user the onboarding steps. */
export const onboardingKey = (userId: string): string => `onboarding:${userId}`;

/** Brings a stored record of an older (or unknown) version to the current one, in place. */
export function migrateUserSettings(stored: Record<string, unknown>, version: number): void {
  if (version < userSettingsVersion && stored.useNativeAudioEncoder === true) {
    // Early versions switched the native encoder on by default; it is opt-in now.
    stored.useNativeAudioEncoder = false;
    platform.logger.info("migrated useNativeAudioEncoder");
  }
  stored.__version__ = userSettingsVersion;
}

function readStoredSettings(userId: string): Partial<Record<SettingsField, unknown>> {
  let stored: unknown;
  try {
    stored = JSON.parse(localStorage.getItem(userSettingsKey(userId)) ?? "{}");
  } catch {
    return {};
  }
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return {};
  const record = stored as Record<string, unknown>;
  const version = typeof record.__version__ === "number" ? record.__version__ : 0;
  if (version !== userSettingsVersion) migrateUserSettings(record, version);
  const settings: Partial<Record<SettingsField, unknown>> = {};
  for (const field of settingsFields) {
    if (field in record) settings[field] = record[field];
  }
  return settings;
}

/** On every change of user: that user's settings over the defaults (the defaults alone without one). */
export function loadUserSettings(): void {
  const user = userStore.user;
  const next: Partial<Record<SettingsField, unknown>> = {
    ...defaultUserSettings,
    ...(user ? readStoredSettings(user.id) : {}),
  };
  const target = userSettings as unknown as Record<SettingsField, unknown>;
  for (const field of settingsFields) {
    if (next[field] === undefined) delete target[field];
    else target[field] = next[field];
  }
  saveUserSettings();
}

/** Writes the version and the settings that differ from their defaults. */
export function saveUserSettings(): void {
  const user = userStore.user;
  if (!user) return;
  const record: Record<string, unknown> = { __version__: userSettingsVersion };
  for (const field of settingsFields) {
    const value = userSettings[field];
    if (field !== "__version__" && value !== undefined && value !== defaultUserSettings[field]) {
      record[field] = value;
    }
  }
  try {
    localStorage.setItem(userSettingsKey(user.id), JSON.stringify(record));
  } catch (failure) {
    platform.logger.error(new Error("Failed to save settings", { cause: failure }));
  }
}

export function setDefaultSummaryTemplate(templateId: string): void {
  userSettings.summaryTemplateId = templateId;
  monitoring.sendEvent("change-default-summary-template", { templateId });
}

/** A deleted template stops being the default; summaries fall back to the service's default. */
export function forgetDefaultSummaryTemplate(templateId: string): void {
  if (userSettings.summaryTemplateId === templateId) delete userSettings.summaryTemplateId;
}

export function setDefaultLetterTemplate(templateId: string): void {
  userSettings.letterTemplateId = templateId;
  monitoring.sendEvent("change-default-letter-template", { templateId });
}

export function setDefaultCodeSystem(codingId: string): void {
  userSettings.codeSystemId = codingId;
  monitoring.sendEvent("change-default-code-system", { codingId });
}

export function setUseNativeAudioEncoder(useNativeAudioEncoder: boolean): void {
  userSettings.useNativeAudioEncoder = useNativeAudioEncoder;
  monitoring.sendEvent("toggle-native-encoder", { useNativeAudioEncoder });
}
