// The session's page start-up, once per window.
import { subscribe } from "valtio";
import { subscribeKey } from "valtio/utils";
import { startAudioHousekeeping } from "./audioHousekeeping";
import { authStore, startAuth } from "./authStore";
import { loadUserSettings, saveUserSettings, userSettings } from "./userSettings";
import { loadAccountData, userStore } from "./userStore";

/** Account subscriptions: flags and user (audio), user (settings), sign-in (account), settings (save). */
export function startAccount(): () => void {
  const undo = [
    startAudioHousekeeping(),
    subscribeKey(userStore, "user", () => loadUserSettings()),
    subscribeKey(authStore, "isAuthenticated", () => void loadAccountData()),
    subscribe(userSettings, () => saveUserSettings()),
  ];
  void loadAccountData();
  return () => undo.forEach((stop) => stop());
}

/** Account state first, so that it sees the session that the auth start-up restores. */
export function startSession(): () => void {
  const stopAccount = startAccount();
  const stopAuth = startAuth();
  return () => {
    stopAuth();
    stopAccount();
  };
}
