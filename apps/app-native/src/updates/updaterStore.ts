// When to ask the host for an update, and the installation: one observable store per page.
import { proxy, useSnapshot } from "valtio";
import { subscribeKey } from "valtio/utils";
import { platform, type Update } from "../platform";
import { authStore } from "../session";

/** Between periodic checks, until one check resolves. */
export const UPDATE_CHECK_INTERVAL = 30 * 60 * 1000;

/** The product site's profile page: the version link and the manual download. */
export const manualDownloadUrl: string = import.meta.env.VITE_PROFILE_URL;

export interface UpdaterState {
  /** A check is running. */
  isCheckingForUpdate: boolean;
  /** An installation is running. */
  isInstallingUpdate: boolean;
  /** `install_update` resolved: the host finished without starting an installer. */
  hasInstalledUpdate: boolean;
  /** The rejection value of the last installation (the host's error text), or null. */
  installUpdateError: unknown;
  /** The offered release; null when none is known. */
  update: Update | null;
  /** Asks the host; resolves when the check settled and never rejects. */
  checkForUpdate(): Promise<void>;
  /** Installs the offered release, and no other; never settles once an installer runs (the process ends). */
  installUpdate(): Promise<void>;
  /** Clears every field and checks again at once, with a fresh periodic timer. */
  reset(): void;
}

export interface UpdaterStoreHandle {
  store: UpdaterState;
  /** Stops the timer and the token subscription (tests make stores of their own). */
  dispose(): void;
}

const accessToken = () => authStore.token?.access_token;

export interface UnstartedUpdaterStore extends UpdaterStoreHandle {
  /** Subscribes the store to the access token and starts its checks; once. */
  start(): void;
}

/** Builds a store that does nothing until it is started. */
function buildUpdaterStore(): UnstartedUpdaterStore {
  let timer: ReturnType<typeof setInterval> | undefined;
  const stopTimer = () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };

  const store: UpdaterState = proxy<UpdaterState>({
    isCheckingForUpdate: false,
    isInstallingUpdate: false,
    hasInstalledUpdate: false,
    installUpdateError: null,
    update: null,

    async checkForUpdate() {
      const token = accessToken();
      if (!token) return;
      store.isCheckingForUpdate = true;
      try {
        const update = await platform.updater.checkForUpdate(token);
        store.update = update ?? null;
        // From now on checks come only from token changes and reset.
        stopTimer();
      } catch {
        // Swallowed ("No updates available" included): the timer keeps trying.
      } finally {
        store.isCheckingForUpdate = false;
      }
    },

    async installUpdate() {
      store.installUpdateError = null;
      const token = accessToken();
      // The offer the dialog showed is what the user confirmed; the host installs only that one.
      const version = store.update?.version;
      if (!token || !version) return;
      store.isInstallingUpdate = true;
      try {
        await platform.updater.installUpdate(token, version);
        store.hasInstalledUpdate = true;
        store.update = null;
        await platform.updater.relaunch();
      } catch (failure) {
        // A null rejection would read as "no error" and hide the failure.
        store.installUpdateError = failure ?? "install_update failed";
        platform.logger.error(failure);
      } finally {
        store.isInstallingUpdate = false;
      }
    },

    reset() {
      store.isCheckingForUpdate = false;
      store.isInstallingUpdate = false;
      store.hasInstalledUpdate = false;
      store.installUpdateError = null;
      store.update = null;
      checkNowAndPeriodically();
    },
  });

  function checkNowAndPeriodically() {
    void store.checkForUpdate();
    stopTimer();
    timer = setInterval(() => void store.checkForUpdate(), UPDATE_CHECK_INTERVAL);
  }

  let unsubscribe: (() => void) | undefined;
  return {
    store,
    start() {
      if (unsubscribe) return;
      unsubscribe = subscribeKey(authStore, "token", (token) => {
        if (token?.access_token) void store.checkForUpdate();
        else store.update = null;
      });
      checkNowAndPeriodically();
    },
    dispose() {
      unsubscribe?.();
      unsubscribe = () => undefined;
      stopTimer();
    },
  };
}

/** Builds a store, subscribes it to the access token and starts its checks. */
export function createUpdaterStore(): UpdaterStoreHandle {
  const handle = buildUpdaterStore();
  handle.start();
  return handle;
}

/** The page's store: started by the page's start-up (the handle lets tests quiet it). */
export const updaterStoreHandle: UnstartedUpdaterStore = buildUpdaterStore();
export const updaterStore: UpdaterState = updaterStoreHandle.store;

/** The page's update checks: at once, every 30 minutes until one resolves, and on token changes. */
export function startUpdateChecks(): void {
  updaterStoreHandle.start();
}

/** The store's snapshot for views; renders again on change. */
export const useUpdater = () => useSnapshot(updaterStore);
