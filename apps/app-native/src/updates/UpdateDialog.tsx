import {
  ChevronDownIcon,
  ChevronRightIcon,
  ExclamationTriangleIcon,
  ExternalLinkIcon,
  InfoCircledIcon,
  UpdateIcon,
} from "@radix-ui/react-icons";
import {
  AlertDialog,
  Box,
  Button,
  Callout,
  Code,
  Flex,
  Heading,
  Link,
  ScrollArea,
  Text,
} from "@radix-ui/themes";
import { motion } from "motion/react";
import { useState } from "react";
import Markdown, { type Components } from "react-markdown";
import rehypeRaw from "rehype-raw";
import rehypeSanitize from "rehype-sanitize";
import { Spinner } from "../kit";
import { monitoring } from "../monitoring";
import { manualDownloadUrl, updaterStore, useUpdater } from "./updaterStore";
import styles from "./UpdateDialog.module.css";

/**
 * The title bar's update offer: a pill button while a release is offered, and the alert dialog
 * that shows the release notes, asks for confirmation and shows the installation and its failure.
 */
export function UpdateDialog() {
  const { update, hasInstalledUpdate, isInstallingUpdate } = useUpdater();
  const [open, setOpen] = useState(false);

  if (!update || hasInstalledUpdate) return null;

  // An installation cannot be dismissed: requests to open or close count only outside one.
  const onOpenChange = (next: boolean) => {
    if (!updaterStore.isInstallingUpdate) setOpen(next);
  };

  return (
    <AlertDialog.Root open={open || isInstallingUpdate} onOpenChange={onOpenChange}>
      <UpdateButton />
      {/* The body is more than one paragraph, so the dialog has no single description. */}
      <AlertDialog.Content maxWidth="450px" aria-describedby={undefined}>
        <UpdateDialogTitle />
        <UpdateDialogBody />
        <UpdateDialogActions onClose={() => onOpenChange(false)} />
      </AlertDialog.Content>
    </AlertDialog.Root>
  );
}

// A full turn while the scale goes 1, 0.9, 1 over 2 s, then a 3 s pause, forever.
const spinAnimate = { rotate: [0, 360], scale: [1, 0.9, 1] };
const spinTransition = {
  duration: 2,
  ease: "easeInOut",
  repeat: Infinity,
  repeatDelay: 3,
} as const;

/** The dialog's trigger; nothing after a failed installation (the dialog stays as it is). */
export function UpdateButton() {
  const { installUpdateError, isInstallingUpdate } = useUpdater();
  if (installUpdateError !== null) return null;

  if (isInstallingUpdate) {
    return (
      <AlertDialog.Trigger>
        <Button size="1" variant="soft" color="gray" radius="full" className={styles.triggerButton}>
          <Spinner width={12} height={12} />
          <span className={styles.triggerText}>Updating…</span>
        </Button>
      </AlertDialog.Trigger>
    );
  }
  return (
    <AlertDialog.Trigger>
      <Button
        size="1"
        variant="soft"
        color="teal"
        radius="full"
        className={styles.triggerButton}
        onClick={() => monitoring.sendEvent("click-update")}
      >
        <motion.span className={styles.icon} animate={spinAnimate} transition={spinTransition}>
          <UpdateIcon width="12" height="12" />
        </motion.span>
        <span className={styles.triggerText}>Update Available</span>
      </Button>
    </AlertDialog.Trigger>
  );
}

export function UpdateDialogTitle() {
  const { installUpdateError, isInstallingUpdate } = useUpdater();
  if (installUpdateError !== null) {
    return <AlertDialog.Title>Unable to Install Update</AlertDialog.Title>;
  }
  if (isInstallingUpdate) {
    return (
      <AlertDialog.Title>
        <Flex align="center" gap="2">
          <Spinner size="1" />
          Installing Update…
        </Flex>
      </AlertDialog.Title>
    );
  }
  return <AlertDialog.Title>Update Available</AlertDialog.Title>;
}

export function UpdateDialogBody() {
  const { installUpdateError, isInstallingUpdate, update } = useUpdater();
  if (installUpdateError !== null) {
    return (
      <Box>
        <Callout.Root color="red">
          <Callout.Icon>
            <ExclamationTriangleIcon />
          </Callout.Icon>
          <Callout.Text>
            There was a problem installing the update. Please try again later, or{" "}
            <Link href={manualDownloadUrl} target="_blank" rel="noreferrer">
              click here to download manually{"\u00a0"}
              <ExternalLinkIcon width="12" height="12" />
            </Link>
          </Callout.Text>
        </Callout.Root>
      </Box>
    );
  }
  if (isInstallingUpdate) {
    return (
      <Box>
        <Callout.Root color="blue">
          <Callout.Icon>
            <InfoCircledIcon />
          </Callout.Icon>
          <Callout.Text>
            MARVEK will restart automatically once the update is installed.
          </Callout.Text>
        </Callout.Root>
      </Box>
    );
  }
  return (
    <Box>
      <Text as="p" size="2">
        <Link href={manualDownloadUrl} target="_blank" rel="noreferrer" color="blue">
          Version <Code>{update?.version}</Code> is available.
        </Link>{" "}
        Update now to get the latest features and improvements.
      </Text>
      <ReleaseNotes body={update?.body ?? null} />
    </Box>
  );
}

export function UpdateDialogActions({ onClose }: { onClose: () => void }) {
  const { installUpdateError, isInstallingUpdate } = useUpdater();
  const [confirming, setConfirming] = useState(false);

  if (installUpdateError !== null) {
    return (
      <Flex gap="3" mt="4" justify="end">
        <Button
          variant="soft"
          color="gray"
          onClick={() => {
            onClose();
            updaterStore.reset();
          }}
        >
          Close
        </Button>
        <Button
          variant="solid"
          color="blue"
          onClick={() => {
            monitoring.sendEvent("click-update-install-retry");
            void updaterStore.installUpdate();
          }}
        >
          Try Again
        </Button>
      </Flex>
    );
  }
  if (isInstallingUpdate) return null;
  if (confirming) {
    return (
      <Box mt="4">
        <motion.div initial={{ opacity: 0, y: 20 }} animate={{ opacity: 1, y: 0 }}>
          <Callout.Root color="amber">
            <Callout.Icon>
              <ExclamationTriangleIcon />
            </Callout.Icon>
            <Callout.Text>
              You will lose any unsaved work. Please confirm you want to install now...
            </Callout.Text>
          </Callout.Root>
        </motion.div>
        <Flex gap="3" mt="4" justify="end">
          <Button
            variant="soft"
            color="gray"
            onClick={() => {
              monitoring.sendEvent("click-update-install-cancel");
              onClose();
            }}
          >
            Cancel
          </Button>
          <Button
            variant="solid"
            color="blue"
            onClick={() => {
              monitoring.sendEvent("click-update-install-confirm");
              void updaterStore.installUpdate();
            }}
          >
            Yes, Install Now
          </Button>
        </Flex>
      </Box>
    );
  }
  return (
    <Flex gap="3" mt="4" justify="end">
      <Button
        variant="soft"
        color="gray"
        onClick={() => {
          monitoring.sendEvent("click-update-later");
          onClose();
        }}
      >
        Maybe Later
      </Button>
      <Button
        variant="solid"
        color="blue"
        onClick={() => {
          monitoring.sendEvent("click-update-install");
          setConfirming(true);
        }}
      >
        Install &amp; Restart
      </Button>
    </Flex>
  );
}

// Links in the notes open in the system browser; a plain link would try to leave the app.
const markdownComponents: Components = {
  a: ({ href, children }) => (
    <a href={href} target="_blank" rel="noreferrer">
      {children}
    </a>
  ),
};

/** The release notes: Markdown with inline HTML (sanitised), behind a toggle. */
export function ReleaseNotes({ body }: { body: string | null }) {
  const [open, setOpen] = useState(false);
  if (!body) return null;

  const toggle = () => {
    monitoring.sendEvent(open ? "click-release-notes-hide" : "click-release-notes-show");
    setOpen(!open);
  };

  return (
    <Box mt="3">
      <Heading
        as="h3"
        size="3"
        className={styles.toggle}
        role="button"
        tabIndex={0}
        aria-expanded={open}
        onClick={toggle}
        onKeyDown={(event) => {
          if (event.key === "Enter" || event.key === " ") {
            event.preventDefault();
            toggle();
          }
        }}
      >
        {open ? <ChevronDownIcon /> : <ChevronRightIcon />}
        Release Notes
      </Heading>
      {open && (
        <Box mt="2" className={styles.notes}>
          <ScrollArea type="auto" scrollbars="vertical" className={styles.scrollArea}>
            <Text as="div" size="2" className={styles.markdown}>
              <Markdown rehypePlugins={[rehypeRaw, rehypeSanitize]} components={markdownComponents}>
                {body}
              </Markdown>
            </Text>
          </ScrollArea>
        </Box>
      )}
    </Box>
  );
}
