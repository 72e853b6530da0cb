import { Cross1Icon, MinusIcon } from "@radix-ui/react-icons";
import { Flex, IconButton, Tooltip } from "@radix-ui/themes";
import { ConnectivityIndicator, useConnectivity } from "../connectivity";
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
        <ConnectivityIndicator />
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
