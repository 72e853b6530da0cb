import type { AppInfoService } from "./services/appInfo";
import type { AppWindowService } from "./services/appWindow";
import type { AudioService } from "./services/audio";
import type { AuthService } from "./services/auth";
import type { ClipboardService } from "./services/clipboard";
import type { DialogService } from "./services/dialog";
import type { FetchService } from "./services/fetch";
import type { LoggerService } from "./services/logger";
import type { SecretsService } from "./services/secrets";
import type { UpdaterService } from "./services/updater";
import type { WakeLockService } from "./services/wakeLock";

export const PlatformServiceKey = {
  AppInfo: "appInfo",
  AppWindow: "appWindow",
  Audio: "audio",
  Auth: "auth",
  Clipboard: "clipboard",
  Config: "config",
  Dialog: "dialog",
  Fetch: "fetch",
  Logger: "logger",
  Secrets: "secrets",
  Updater: "updater",
  WakeLock: "wakeLock",
} as const;
export type PlatformServiceKey = (typeof PlatformServiceKey)[keyof typeof PlatformServiceKey];

/** Declared for the registry's completeness; nothing binds it. */
export type ConfigService = Record<string, unknown>;

export interface PlatformServiceMap {
  appInfo: AppInfoService;
  appWindow: AppWindowService;
  audio: AudioService;
  auth: AuthService;
  clipboard: ClipboardService;
  config: ConfigService;
  dialog: DialogService;
  fetch: FetchService;
  logger: LoggerService;
  secrets: SecretsService;
  updater: UpdaterService;
  wakeLock: WakeLockService;
}

/** The registry of host services, filled once at page start-up. */
export class PlatformServices {
  private readonly services = new Map<PlatformServiceKey, unknown>();

  /** Binds (or re-binds) one service; returns the registry so that calls chain. */
  bind<K extends PlatformServiceKey>(key: K, implementation: PlatformServiceMap[K]): this {
    this.services.set(key, implementation);
    return this;
  }

  /** Binds every own key of the object. */
  bindAll(implementations: Partial<PlatformServiceMap>): this {
    for (const key of Object.keys(implementations) as PlatformServiceKey[]) {
      this.services.set(key, implementations[key]);
    }
    return this;
  }

  get<K extends PlatformServiceKey>(key: K): PlatformServiceMap[K] {
    if (!this.services.has(key)) {
      throw new ReferenceError(`Service "${key}" not bound to platform`);
    }
    return this.services.get(key) as PlatformServiceMap[K];
  }

  get appInfo(): AppInfoService {
    return this.get(PlatformServiceKey.AppInfo);
  }
  get appWindow(): AppWindowService {
    return this.get(PlatformServiceKey.AppWindow);
  }
  get audio(): AudioService {
    return this.get(PlatformServiceKey.Audio);
  }
  get auth(): AuthService {
    return this.get(PlatformServiceKey.Auth);
  }
  get clipboard(): ClipboardService {
    return this.get(PlatformServiceKey.Clipboard);
  }
  get config(): ConfigService {
    return this.get(PlatformServiceKey.Config);
  }
  get dialog(): DialogService {
    return this.get(PlatformServiceKey.Dialog);
  }
  get fetch(): FetchService {
    return this.get(PlatformServiceKey.Fetch);
  }
  get logger(): LoggerService {
    return this.get(PlatformServiceKey.Logger);
  }
  get secrets(): SecretsService {
    return this.get(PlatformServiceKey.Secrets);
  }
  get updater(): UpdaterService {
    return this.get(PlatformServiceKey.Updater);
  }
  get wakeLock(): WakeLockService {
    return this.get(PlatformServiceKey.WakeLock);
  }
}

/** The page's one registry. */
export const platform = new PlatformServices();
