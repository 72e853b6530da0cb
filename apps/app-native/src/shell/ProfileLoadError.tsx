import { Button, Flex } from "@radix-ui/themes";
import { platform } from "../platform";
import { loadAccountData, signOut, useUser } from "../session";
import { LoginError } from "./LoginError";
import { TitleBar } from "./TitleBar";
import styles from "./LoginScreen.module.css";

const logFailure = (failure: unknown) => platform.logger.error(failure);

/**
 * Signed in, but the profile could not be loaded: without it there is no user menu, so this view
 * explains the failure and offers the two ways on, loading again or signing out.
 */
export function ProfileLoadError({ error }: { error: unknown }) {
  const { isFetchingProfile } = useUser();
  return (
    <Flex className={styles.screen} direction="column">
      <TitleBar />
      <Flex className={styles.body} direction="column" align="center" justify="center" gap="6">
        <LoginError error={error} />
        <Flex direction="column" align="center" gap="2">
          <Button size="3" disabled={isFetchingProfile} onClick={() => void loadAccountData()}>
            Retry
          </Button>
          <Button size="1" variant="ghost" onClick={() => void signOut().catch(logFailure)}>
            Sign out
          </Button>
        </Flex>
      </Flex>
    </Flex>
  );
}
