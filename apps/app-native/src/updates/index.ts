// Updates' public face: the update state and the title bar's update button and dialog.
export {
  updaterStore,
  startUpdateChecks,
  createUpdaterStore,
  useUpdater,
  UPDATE_CHECK_INTERVAL,
  manualDownloadUrl,
} from "./updaterStore";
export type { UpdaterState, UpdaterStoreHandle } from "./updaterStore";
export { DeferredUpdateDialog as UpdateDialog } from "./DeferredUpdateDialog";
