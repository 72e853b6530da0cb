// The platform's public face: the rest of the front end reaches the host only through `platform`.

export { platform } from "./registry";
export type { PlatformServiceKey, PlatformServiceMap } from "./registry";
export { HttpError, MicrophoneAccessError, toError } from "./errors";

export type { AppError, AppErrorOptions } from "./errors";
export type { EhrLaunchToken, EhrPatient } from "./ehrLaunchLink";
export type { PositionInMonitor } from "./windowGeometry";
export type { AppInfoService } from "./services/appInfo";
export type { AppWindowService } from "./services/appWindow";
export type { AudioService, TranscribeAudioRequest, TranscriptionResponse } from "./services/audio";
export type { AuthEventCallback, AuthEventKind, AuthService } from "./services/auth";
export type { ClipboardService } from "./services/clipboard";
export type { DialogService } from "./services/dialog";
export type { FetchService } from "./services/fetch";
export type { LoggerService } from "./services/logger";
export type { SecretsService } from "./services/secrets";
export type { Update, UpdaterService } from "./services/updater";
export type { WakeLockService } from "./services/wakeLock";
