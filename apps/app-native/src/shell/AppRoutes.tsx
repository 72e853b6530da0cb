import { lazy, Suspense, useState, type ComponentType } from "react";
import { BrowserRouter, Navigate, Route, Routes } from "react-router-dom";
import { SplashScreen } from "../kit";
import { AuthGuard } from "./AuthGuard";
import { DialogRouter, type DialogMap, type DialogProps } from "./DialogRouter";
import { LoginScreen } from "./LoginScreen";
import { SideRoute } from "./navigation";

// The login screen is all a signed-out start shows, so everything behind the guard and every
// dialog is a chunk of its own, loaded when it is first shown.
const SidePanelRoute = lazy(() =>
  import("./SidePanelRoute").then(({ SidePanelRoute }) => ({ default: SidePanelRoute })),
);
const ChatView = lazy(() => import("../chat").then(({ ChatView }) => ({ default: ChatView })));
const ConsultationDocumentsPage = lazy(() =>
  import("../documentScreen").then(({ ConsultationDocumentsPage }) => ({
    default: ConsultationDocumentsPage,
  })),
);
const DictationDocumentsPage = lazy(() =>
  import("../documentScreen").then(({ DictationDocumentsPage }) => ({
    default: DictationDocumentsPage,
  })),
);

const dialogKeys = ["account", "settings", "profile", "templates", "developer"] as const;
type DialogKey = (typeof dialogKeys)[number];

/**
 * A dialog that is not loaded until it is first opened; from then on it stays mounted, like
 * every dialog of the layer, and plays its own opening and closing.
 */
function deferredDialog(key: DialogKey): ComponentType<DialogProps> {
  const Dialog = lazy(() =>
    import("../dialogs").then(({ dialogs }) => ({ default: dialogs[key] })),
  );
  function DeferredDialog(props: DialogProps) {
    const [opened, setOpened] = useState(props.open);
    if (props.open && !opened) setOpened(true);
    if (!opened) return null;
    return (
      <Suspense fallback={null}>
        <Dialog {...props} />
      </Suspense>
    );
  }
  DeferredDialog.displayName = `Deferred(${key})`;
  return DeferredDialog;
}

/** The dialog layer's dialogs by key, in the order in which it mounts them. */
export const dialogs: DialogMap = Object.fromEntries(
  dialogKeys.map((key) => [key, deferredDialog(key)]),
);

/** The page tree and the dialog tree; they match independently. */
export function ShellRoutes() {
  return (
    <>
      <Routes>
        <Route path="/splash" element={<SplashScreen />} />
        <Route path="/login" element={<LoginScreen />} />
        <Route element={<AuthGuard />}>
          <Route
            element={
              <Suspense fallback={null}>
                <SidePanelRoute />
              </Suspense>
            }
          >
            <Route path="/" element={<Navigate to={SideRoute.CHAT} replace />} />
            <Route path={SideRoute.CHAT} element={<ChatView />} />
            <Route
              path="/consultations/:consultationId/documents/:documentType"
              element={<ConsultationDocumentsPage />}
            />
            <Route
              path="/dictations/:dictationId/documents/:documentType"
              element={<DictationDocumentsPage />}
            />
          </Route>
        </Route>
        {/* A path that the page tree does not know shows no page. */}
        <Route path="*" element={null} />
      </Routes>
      <Routes>
        <Route path="*" element={<DialogRouter dialogs={dialogs} />} />
      </Routes>
    </>
  );
}

/** The routes over the page's own history (path URLs). */
export function AppRoutes() {
  return (
    <BrowserRouter>
      <ShellRoutes />
    </BrowserRouter>
  );
}
