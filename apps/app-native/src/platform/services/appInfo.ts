import { invoke } from "../transport";

/** The running operating system, as the host reads it from the machine. */
export interface OsInfo {
  arch: string;
  platform: { name: string; version: string; type: string };
  family: string;
}

export interface AppInfoService {
  /** The package name from the host ("MARVEK"). */
  getName(): Promise<string>;
  /** The package version text from the host. */
  getVersion(): Promise<string>;
  /** The system the host runs on. */
  getOs(): Promise<OsInfo>;
}

export function createAppInfo(): AppInfoService {
  return {
    getName: () => invoke<string>("plugin:app|name"),
    getVersion: () => invoke<string>("plugin:app|version"),
    getOs: () => invoke<OsInfo>("plugin:app|os"),
  };
}
