// The dialogs' public face: the dialog layer's map of the five dialogs, each taking `open` and
// `onOpenChange`, in the order the layer mounts them.
import { AccountDialog } from "./account/AccountDialog";
import { DeveloperDialog } from "./developer/DeveloperDialog";
import { ProfileDialog } from "./profile/ProfileDialog";
import { SettingsDialog } from "./settings/SettingsDialog";
import { TemplatesDialog } from "./templates/TemplatesDialog";

export const dialogs = {
  account: AccountDialog,
  settings: SettingsDialog,
  profile: ProfileDialog,
  templates: TemplatesDialog,
  developer: DeveloperDialog,
} as const;
