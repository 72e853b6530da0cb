import { lazy, Suspense } from "react";
import { useUpdater } from "./updaterStore";

// The dialog renders Markdown release notes and animates its trigger; those libraries load only
// once there is an update to offer, never with the title bar of a page that has none.
const UpdateDialog = lazy(() =>
  import("./UpdateDialog").then(({ UpdateDialog }) => ({ default: UpdateDialog })),
);

/** The title bar's update dialog, loaded when an update is found. */
export function DeferredUpdateDialog() {
  const { update, hasInstalledUpdate } = useUpdater();
  if (!update || hasInstalledUpdate) return null;
  return (
    <Suspense fallback={null}>
      <UpdateDialog />
    </Suspense>
  );
}
