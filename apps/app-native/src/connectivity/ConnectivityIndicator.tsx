import { ExclamationTriangleIcon } from "@radix-ui/react-icons";
import { Button, Dialog, Flex, Link, Tooltip } from "@radix-ui/themes";
import { type ComponentProps, type ReactNode, useState } from "react";
import { Spinner } from "../kit";
import { checkApiHealth, useConnectivity } from "./connectivityStore";
import { OfflineIcon } from "./icons";
import styles from "./ConnectivityIndicator.module.css";

/** The FAQ page's section on network problems. */
export const networkIssuesFaqUrl = (() => {
  const url = new URL(import.meta.env.VITE_FAQ_URL);
  url.searchParams.set("context", "network-issues");
  return url.href;
})();

type PillProps = ComponentProps<typeof Button> & { icon: ReactNode };

function Pill({ icon, children, ...props }: PillProps) {
  return (
    <Button size="1" variant="solid" color="red" radius="full" {...props}>
      {icon}
      {children}
    </Button>
  );
}

function OfflinePill() {
  return (
    <Tooltip content="Please check your internet connection">
      <Pill icon={<OfflineIcon />}>Offline</Pill>
    </Tooltip>
  );
}

function ApiUnavailable({ isChecking }: { isChecking: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Tooltip content="Unable to reach MARVEK servers">
        <Dialog.Trigger>
          <Pill icon={<ExclamationTriangleIcon />}>Unable to reach API</Pill>
        </Dialog.Trigger>
      </Tooltip>
      <Dialog.Content maxWidth="400px">
        <Dialog.Title>Unable to reach MARVEK servers</Dialog.Title>
        <Dialog.Description size="2">
          MARVEK is unable to reach our servers. This could be due to your firewall or network
          settings.
          <br />
          Read our guide on how to fix this issue in our{" "}
          <Link href={networkIssuesFaqUrl} target="_blank" rel="noreferrer">
            FAQ&apos;s
          </Link>
          .
        </Dialog.Description>
        <Flex className={styles.buttons} gap="3" justify="end">
          <Button variant="soft" disabled={isChecking} onClick={() => void checkApiHealth()}>
            Try again
            {isChecking && <Spinner size="1" />}
          </Button>
          <Dialog.Close>
            <Button color="blue">Ok</Button>
          </Dialog.Close>
        </Flex>
      </Dialog.Content>
    </Dialog.Root>
  );
}

/** The title bar's red pill while offline or while the cloud service does not answer. */
export function ConnectivityIndicator() {
  const { isOnline, isApiAvailable, isChecking } = useConnectivity();
  if (!isOnline) return <OfflinePill />;
  if (!isApiAvailable) return <ApiUnavailable isChecking={isChecking} />;
  return null;
}
