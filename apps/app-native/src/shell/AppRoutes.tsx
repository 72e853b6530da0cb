import { BrowserRouter, Navigate, Route, Routes } from "react-router-dom";
import { ChatView } from "../chat";
import { dialogs as areaDialogs } from "../dialogs";
import { SplashScreen } from "../kit";
import { AuthGuard } from "./AuthGuard";
import { DialogRouter, type DialogMap } from "./DialogRouter";
import { LoginScreen } from "./LoginScreen";
import { SideRoute } from "./navigation";
import { ConsultationDocumentsPage, DictationDocumentsPage } from "../documentScreen";
import { SidePanelRoute } from "./SidePanelRoute";

/** The dialog layer's dialogs by key, in the order in which it mounts them. */
export const dialogs: DialogMap = areaDialogs;

/** The page tree and the dialog tree; they match independently. */
export function ShellRoutes() {
  return (
    <>
      <Routes>
        <Route path="/splash" element={<SplashScreen />} />
        <Route path="/login" element={<LoginScreen />} />
        <Route element={<AuthGuard />}>
          <Route element={<SidePanelRoute />}>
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
