import { Flex, Text } from "@radix-ui/themes";
import { useEffect } from "react";
import {
  Navigate,
  Outlet,
  UNSAFE_createBrowserHistory as createBrowserHistory,
  useLocation,
} from "react-router-dom";
import { Spinner } from "../kit";
import { platform } from "../platform";
import { authStore, useAuth, useUser } from "../session";
import { documentRoutePattern, type NavigationState } from "./navigation";
import { ProfileLoadError } from "./ProfileLoadError";
import styles from "./AuthGuard.module.css";

/**
 * Keeps signed-out users on the login screen, with the window narrowed to the side panel, and
 * holds the signed-in routes back until the profile is there.
 */
export function AuthGuard() {
  const { isAuthenticated } = useAuth();
  const { isFetchingProfile, user, fetchProfileError } = useUser();
  const location = useLocation();

  // Narrowed when the sign-in state changes, not on every render, so that repeated renders
  // cannot move the window. The guard neither waits for it nor minds its outcome.
  useEffect(() => {
    if (!isAuthenticated) platform.appWindow.collapse().catch(() => undefined);
  }, [isAuthenticated]);

  if (!isAuthenticated) {
    // A document page is not worth coming back to after sign-in; the chat is.
    const from = documentRoutePattern.test(location.pathname) ? "/chat" : location;
    return <Navigate to="/login" state={{ from } satisfies NavigationState} />;
  }

  // Without a user the signed-in screens have no user menu, and no way out.
  if (!user && fetchProfileError && !isFetchingProfile) {
    return <ProfileLoadError error={fetchProfileError} />;
  }

  if (isFetchingProfile || !user) {
    return (
      <Flex className={styles.loading} align="center" justify="center" gap="1">
        <Spinner size="1" />
        <Text size="2"> Loading...</Text>
      </Flex>
    );
  }

  return <Outlet />;
}

/**
 * The guard's redirect of a start on "/" without a session, taken before the first render, so
 * that the login screen is drawn in the first render instead of after a render of the guard and
 * a navigation. The same history entry and navigation state as the guard's, through the router's
 * own history, and the same narrowing of the window.
 */
export function redirectSignedOutStart(): void {
  if (authStore.isAuthenticated || window.location.pathname !== "/") return;
  platform.appWindow.collapse().catch(() => undefined);
  const history = createBrowserHistory({ v5Compat: true });
  history.push("/login", { from: history.location } satisfies NavigationState);
}
