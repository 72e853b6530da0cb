import { Cross1Icon, MinusIcon } from "@radix-ui/react-icons";
import { Flex, IconButton, Tooltip } from "@radix-ui/themes";
import { lazy, Suspense } from "react";
import { useConnectivity } from "../connectivity";
import { cx } from "../kit";
import { platform } from "../platform";
import { UpdateDialog } from "../updates";
import { DeferredUserMenu } from "./DeferredUserMenu";
import { quitAfterConfirmation } from "./quit";
import styles from "./TitleBar.module.css";

export interface TitleBarProps {
  disableUserMenu?: boolean;
  disableMinimize?: boolean;
  disableClose?: boolean;
}

// The indicator shows nothing while the network and the cloud service answer; its pills, and the
// dialog that explains an unreachable service, load when there is trouble to show.
const ConnectivityIndicator = lazy(() =>
  import("../connectivity/ConnectivityIndicator").then(({ ConnectivityIndicator }) => ({
    default: ConnectivityIndicator,
  })),
);

/** Marks an element whose press-and-drag moves the frameless window (the host's page script). */
const dragRegion = { "data-nimbo-drag-region": "" };

const logFailure = (failure: unknown) => platform.logger.error(failure);

/** The frameless window's own title bar; red while the network or the cloud service is down. */
export function TitleBar({
  disableUserMenu = false,
  disableMinimize = false,
  disableClose = false,
}: TitleBarProps) {
  const { isOnline, isApiAvailable } = useConnectivity();
  const troubled = !isOnline || !isApiAvailable;

  return (
    <Flex
      {...dragRegion}
      className={cx(styles.titleBar, troubled && styles.troubled)}
      data-accent-color={troubled ? "red" : "gray"}
      align="center"
      gap="1"
    >
      <Flex {...dragRegion} className={styles.left} align="center">
        {!disableUserMenu && <DeferredUserMenu />}
      </Flex>
      <Flex className={styles.right} align="center" justify="end" gap="1">
        {troubled && (
          <Suspense fallback={null}>
            <ConnectivityIndicator />
          </Suspense>
        )}
        {isOnline && <UpdateDialog />}
        {!disableMinimize && (
          <Tooltip content="Minimize">
            <IconButton
              size="1"
              radius="full"
              variant="soft"
              aria-label="Minimize"
              onClick={() => void platform.appWindow.minimise().catch(logFailure)}
            >
              <MinusIcon />
            </IconButton>
          </Tooltip>
        )}
        {!disableClose && (
          <Tooltip content="Quit">
            <IconButton
              size="1"
              radius="full"
              variant="soft"
              aria-label="Quit"
              onClick={() => void quitAfterConfirmation().catch(logFailure)}
            >
              <Cross1Icon />
            </IconButton>
          </Tooltip>
        )}
      </Flex>
    </Flex>
  );
}
