import { releaseEndedAnimations } from "./animations";
import { startFileDropBridge } from "./fileDrop";
import { platform } from "./registry";
import { createAppInfo } from "./services/appInfo";
import { createAppWindow, currentWindow } from "./services/appWindow";
import { createAudio } from "./services/audio";
import { createAuth } from "./services/auth";
import { createClipboard } from "./services/clipboard";
import { createDialog } from "./services/dialog";
import { createFetch } from "./services/fetch";
import { createSecrets } from "./services/secrets";
import { createLogger } from "./services/logger";
import { createUpdater } from "./services/updater";
import { createWakeLock } from "./services/wakeLock";

/** Binds every host service, in this order; `config` stays unbound. */
export function bindPlatformServices(): void {
  platform
    .bind("appInfo", createAppInfo())
    .bind(
      "appWindow",
      createAppWindow(currentWindow, (error) => platform.logger.error(error)),
    )
    .bind("audio", createAudio())
    .bind("auth", createAuth())
    .bind("clipboard", createClipboard())
    .bind("dialog", createDialog())
    .bind("fetch", createFetch())
    .bind("logger", createLogger())
    .bind("secrets", createSecrets())
    .bind("updater", createUpdater())
    .bind("wakeLock", createWakeLock());
}

/** The page's start-up before the application renders. */
export function startPlatform(): void {
  startFileDropBridge();
  bindPlatformServices();
  // The web view's own context menu has nothing for the user.
  document.addEventListener("contextmenu", (event) => event.preventDefault());
  releaseEndedAnimations();
}
