import { Button, Flex } from "@radix-ui/themes";
import { useEffect, useRef, useState } from "react";
import { Navigate, useLocation } from "react-router-dom";
import { Logo } from "../kit";
import { platform } from "../platform";
import { signIn, signOut, useAuth, useUser } from "../session";
import { LoginError } from "./LoginError";
import { navigationStateOf } from "./navigation";
import { TitleBar } from "./TitleBar";
import styles from "./LoginScreen.module.css";

/** How long the main button stays disabled after a press. */
export const pressCooldownMs = 1000;

const logFailure = (failure: unknown) => platform.logger.error(failure);

/** Where to go once signed in: the path of `from`, or "/" (which leads on to "/chat"). */
function returnPathOf(from: unknown): string {
  if (from !== null && typeof from === "object" && "pathname" in from) {
    if (typeof from.pathname === "string") return from.pathname;
  }
  return "/";
}

export function LoginScreen() {
  const { isAuthenticated, isAuthenticating, error: authError } = useAuth();
  const { user, fetchProfileError } = useUser();
  const location = useLocation();
  const error = authError ?? fetchProfileError;

  // Disabled for a while after each press; besides, each change of `isAuthenticating` sets it.
  const [disabled, setDisabled] = useState(isAuthenticating);
  const [seenAuthenticating, setSeenAuthenticating] = useState(isAuthenticating);
  if (seenAuthenticating !== isAuthenticating) {
    setSeenAuthenticating(isAuthenticating);
    setDisabled(isAuthenticating);
  }
  const cooldown = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(cooldown.current), []);

  const login = () => {
    setDisabled(true);
    clearTimeout(cooldown.current);
    cooldown.current = setTimeout(() => setDisabled(false), pressCooldownMs);
    signIn().catch(logFailure);
  };

  const logout = async () => {
    // The session is gone here whatever the identity provider's page does.
    await signOut().catch(logFailure);
    window.location.reload();
  };

  if (isAuthenticated && user) {
    return <Navigate to={returnPathOf(navigationStateOf(location).from)} replace />;
  }

  return (
    <Flex className={styles.screen} direction="column">
      <TitleBar />
      <Flex className={styles.body} direction="column" align="center" justify="center" gap="6">
        <div className={styles.logo}>
          <Logo size={144} />
        </div>
        {error && <LoginError error={error} />}
        <Flex direction="column" align="center" gap="2">
          <Button size="3" disabled={disabled} onClick={login}>
            {error ? "Try again" : "Login"}
          </Button>
          {fetchProfileError && (
            <Button size="1" variant="ghost" onClick={() => void logout()}>
              Logout
            </Button>
          )}
        </Flex>
      </Flex>
    </Flex>
  );
}
