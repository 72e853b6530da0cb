// The dialogs' public face: the five dialogs of the dialog layer (each takes `open` and
// `onOpenChange`), their tabs, and the stores that outlive them.
export type { DialogProps } from "./DialogProps";

export { ProfileDialog } from "./profile/ProfileDialog";
export {
  SpecialitiesPicker,
  fetchSpecialities,
  specialitiesQueryKey,
} from "./profile/SpecialitiesPicker";
export {
  ProfileTab,
  emptyProfile,
  profileDraftStore,
  profileDraftOperations,
  signatureOf,
  useProfileDraft,
} from "./profile/profileDraft";
export type { ProfileDraftState } from "./profile/profileDraft";

export {
  AccountDialog,
  AccountTab,
  SubscriptionTab,
  UsageTab,
  usageColor,
} from "./account/AccountDialog";
export {
  SettingsDialog,
  SettingsTab,
  DefaultsTab,
  AudioSettingsTab,
} from "./settings/SettingsDialog";
export {
  DeveloperDialog,
  DeveloperTab,
  RecentRecordingsTab,
  DevToolsTab,
  FeatureFlagsTab,
  createConsultationFromRecording,
} from "./developer/DeveloperDialog";
export { formatRecordingDate, formatDuration } from "./developer/formatters";

export {
  TemplatesDialog,
  CreateTemplateForm,
  CreateTemplateButton,
  TemplateExtractionErrorDialog,
  createTemplateEstimateMs,
  goodExampleUrl,
} from "./templates/TemplatesDialog";
export {
  TemplateList,
  TemplateActionsMenu,
  TemplateHeadingsPopover,
  DeleteTemplateStatus,
  fetchTemplateHeadings,
  templateHeadingsQueryKey,
} from "./templates/TemplateList";
export {
  TemplatesTab,
  templateTips,
  templatesStore,
  templatesOperations,
  useTemplates,
} from "./templates/templatesStore";
export type { TemplatesState } from "./templates/templatesStore";

import { AccountDialog } from "./account/AccountDialog";
import { DeveloperDialog } from "./developer/DeveloperDialog";
import { ProfileDialog } from "./profile/ProfileDialog";
import { SettingsDialog } from "./settings/SettingsDialog";
import { TemplatesDialog } from "./templates/TemplatesDialog";

/** The dialog layer's map, in the order the layer mounts the dialogs. */
export const dialogs = {
  account: AccountDialog,
  settings: SettingsDialog,
  profile: ProfileDialog,
  templates: TemplatesDialog,
  developer: DeveloperDialog,
} as const;
