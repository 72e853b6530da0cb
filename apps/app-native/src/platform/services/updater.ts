import { invoke } from "../transport";

/** An available update. */
export interface Update {
  version: string;
  /** Release notes. */
  body: string | null;
}

export interface UpdaterService {
  /** The update the host found, or null when none is offered. */
  checkForUpdate(accessToken: string): Promise<Update | null>;
  /**
   * Downloads, verifies and starts the installer of `version`, the release the user confirmed; the
   * host refuses any other release and one that is not newer. The application then exits.
   */
  installUpdate(accessToken: string, version: string): Promise<void>;
  /** Nothing to do: the installer restarts the application. */
  relaunch(): Promise<void>;
}

export function createUpdater(): UpdaterService {
  return {
    checkForUpdate: (accessToken) => invoke<Update | null>("check_for_update", { accessToken }),
    installUpdate: (accessToken, version) =>
      invoke<void>("install_update", { accessToken, version }),
    relaunch: () => Promise.resolve(),
  };
}
