import { invoke } from "../transport";

export interface AppInfoService {
  /** The package name from the host ("MARVEK"). */
  getName(): Promise<string>;
  /** The package version text from the host. */
  getVersion(): Promise<string>;
}

export function createAppInfo(): AppInfoService {
  return {
    getName: () => invoke<string>("plugin:app|name"),
    getVersion: () => invoke<string>("plugin:app|version"),
  };
}
