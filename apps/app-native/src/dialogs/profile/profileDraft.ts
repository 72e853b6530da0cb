// The profile being edited: a draft that outlives the profile dialog, set from the user record
// whenever that record is replaced and whenever the dialog closes.
import { dequal } from "dequal";
import { proxy, snapshot, subscribe, useSnapshot } from "valtio";
import { subscribeKey } from "valtio/utils";
import { platform, toError } from "../../platform";
import { updateProfile, userStore, type Speciality, type UserProfile } from "../../session";

export const ProfileTab = {
  PERSONAL: "personal",
  PROFESSIONAL: "professional",
  SIGNATURE: "signature",
} as const;
export type ProfileTab = (typeof ProfileTab)[keyof typeof ProfileTab];

export const emptyProfile = (): UserProfile => ({
  title: "",
  firstName: "",
  lastName: "",
  credentials: "",
  site: "",
  signature: "",
  specialities: [],
});

export interface ProfileDraftState {
  profile: UserProfile;
  isSaving: boolean;
  hasChanged: boolean;
  saveError?: Error;
}

export const profileDraftStore = proxy<ProfileDraftState>({
  profile: emptyProfile(),
  isSaving: false,
  hasChanged: false,
});

/** A plain, deep copy of a record of the cloud service (JSON data), live store or not. */
const copyOf = <T extends object>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

/**
 * The signature made from the draft: the names with the credentials, the specialities, the site,
 * one line each, leaving out lines that would be empty.
 */
export function signatureOf(profile: UserProfile): string {
  const nameLine = [profile.title, profile.firstName, profile.lastName].filter(Boolean);
  if (profile.credentials) {
    if (nameLine.length > 0) nameLine[nameLine.length - 1] += ",";
    nameLine.push(profile.credentials);
  }
  const lines = [
    nameLine,
    profile.specialities.length > 0
      ? [profile.specialities.map((speciality) => speciality.name).join(", ")]
      : [],
    profile.site ? [profile.site] : [],
  ];
  return lines
    .filter((parts) => parts.length > 0)
    .map((parts) => parts.join(" ").trim())
    .join("\n");
}

let baseline: UserProfile = emptyProfile();
let stopWatching: (() => void) | undefined;

function recomputeHasChanged() {
  const changed = !dequal(snapshot(profileDraftStore.profile), baseline);
  if (profileDraftStore.hasChanged !== changed) profileDraftStore.hasChanged = changed;
}

/** The draft back to the user's profile, which also becomes the baseline of `hasChanged`. */
export function reset(): void {
  const userProfile = userStore.user?.profile;
  profileDraftStore.profile = { ...emptyProfile(), ...(userProfile ? copyOf(userProfile) : {}) };
  baseline = copyOf(profileDraftStore.profile);
  profileDraftStore.hasChanged = false;
  profileDraftStore.saveError = undefined;
  stopWatching?.();
  // In step with every change, so the buttons never lag behind the fields.
  stopWatching = subscribe(profileDraftStore, recomputeHasChanged, true);
}

const setText =
  (key: "title" | "firstName" | "lastName" | "credentials" | "site" | "signature") =>
  (value: string) => {
    profileDraftStore.profile[key] = value;
  };

export const setTitle = setText("title");
export const setFirstName = setText("firstName");
export const setLastName = setText("lastName");
export const setCredentials = setText("credentials");
export const setSite = setText("site");
export const setSignature = setText("signature");

export function addSpeciality(speciality: Speciality): void {
  const { specialities } = profileDraftStore.profile;
  if (specialities.some(({ id }) => id === speciality.id)) return;
  specialities.push({ id: speciality.id, name: speciality.name });
}

export function removeSpecialityById(id: string): void {
  const { specialities } = profileDraftStore.profile;
  const index = specialities.findIndex((speciality) => speciality.id === id);
  if (index >= 0) specialities.splice(index, 1);
}

export function generateSignature(): void {
  profileDraftStore.profile.signature = signatureOf(profileDraftStore.profile);
}

/** Saves the draft; a failure is kept in `saveError`, logged and handed to the caller. */
export async function save(): Promise<void> {
  profileDraftStore.saveError = undefined;
  profileDraftStore.isSaving = true;
  try {
    await updateProfile(copyOf(profileDraftStore.profile));
  } catch (failure) {
    const error = toError(failure);
    profileDraftStore.saveError = error;
    platform.logger.error(error);
    throw error;
  } finally {
    profileDraftStore.isSaving = false;
  }
}

export const profileDraftOperations = {
  setTitle,
  setFirstName,
  setLastName,
  setCredentials,
  setSite,
  setSignature,
  addSpeciality,
  removeSpecialityById,
  generateSignature,
  save,
  reset,
};

/** The draft's snapshot, taken in step with every change so typing never moves the caret. */
export function useProfileDraft() {
  return { ...useSnapshot(profileDraftStore, { sync: true }), ...profileDraftOperations };
}

// A new user record (sign-in, sign-out, a reload of the profile) discards the edits.
reset();
subscribeKey(userStore, "user", reset);
