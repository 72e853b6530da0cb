// The closed list of analytics action names. Every `sendEvent` call site is checked against it
// by the compiler; three families carry a suffix: the document type after "viewed-" and
// "edited-", the intent id after "chat-intent-matched:".

/** The generated documents, as routes, tabs and events name them. */
export const analyticsDocumentTypes = [
  "consultation:transcript",
  "consultation:summary",
  "consultation:letter",
  "consultation:codes",
  "dictation:transcript",
] as const;
export type AnalyticsDocumentType = (typeof analyticsDocumentTypes)[number];

/** The assistant's intents, in the assistant's list order. */
export const chatIntentIds = [
  "consultation",
  "epic-consultation",
  "custom-template",
  "dictation",
  "dictation-to-consultation",
  "fallback",
  "feedback",
  "help",
  "persist-summary",
  "setup",
  "upgrade",
  "usage",
] as const;
export type ChatIntentId = (typeof chatIntentIds)[number];

/** The names without a suffix, grouped by the part of the application that sends them. */
export const plainActionNames = [
  // sign-in and sign-out
  "login",
  "logout",
  // recorder
  "recording-started",
  "recording-resumed",
  "recording-paused",
  "recording-finished",
  "recording-cancelled",
  "microphone-muted",
  "microphone-unmuted",
  "change-audio-device",
  // per-user settings
  "change-default-summary-template",
  "change-default-letter-template",
  "change-default-code-system",
  "toggle-native-encoder",
  // documents screen
  "clicked-copy-to-clipboard",
  "clicked-copy-section-to-clipboard",
  // document feedback
  "document-feedback",
  // cards
  "consultation-started",
  "consultation-finished",
  "consultation-patient-context-toggle",
  "consultation-patient-name-change",
  "consultation-patient-dob-change",
  "consultation-patient-mrn-change",
  "consultation-opened-document",
  "dictation-started",
  "dictation-finished",
  // assistant and chat screen
  "chat-intent-missed",
  "dictation-to-consultation",
  "quick-reply",
  "drop-audio-success",
  "drop-audio-failed",
  // player
  "audio-play",
  "audio-pause",
  "audio-seek",
  // user menu
  "clicked-account",
  "clicked-profile",
  "clicked-settings",
  "clicked-templates",
  "clicked-light-theme",
  "clicked-dark-theme",
  // account dialog
  "clicked-upgrade-plan",
  // updates
  "click-update",
  "click-update-later",
  "click-update-install",
  "click-update-install-cancel",
  "click-update-install-confirm",
  "click-update-install-retry",
  "click-release-notes-show",
  "click-release-notes-hide",
] as const;
export type PlainActionName = (typeof plainActionNames)[number];

export const viewedPrefix = "viewed-";
export const editedPrefix = "edited-";
export const chatIntentMatchedPrefix = "chat-intent-matched:";

export type AnalyticsActionName =
  | PlainActionName
  | `${typeof viewedPrefix}${AnalyticsDocumentType}`
  | `${typeof editedPrefix}${AnalyticsDocumentType}`
  | `${typeof chatIntentMatchedPrefix}${ChatIntentId}`;

const plainNames: ReadonlySet<string> = new Set(plainActionNames);
const documentTypes: ReadonlySet<string> = new Set(analyticsDocumentTypes);
const intentIds: ReadonlySet<string> = new Set(chatIntentIds);

/** For names built at run time: whether the text is one of the list. */
export function isAnalyticsActionName(name: string): name is AnalyticsActionName {
  if (plainNames.has(name)) return true;
  for (const prefix of [viewedPrefix, editedPrefix]) {
    if (name.startsWith(prefix)) return documentTypes.has(name.slice(prefix.length));
  }
  if (name.startsWith(chatIntentMatchedPrefix)) {
    return intentIds.has(name.slice(chatIntentMatchedPrefix.length));
  }
  return false;
}
