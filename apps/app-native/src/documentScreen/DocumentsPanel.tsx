import { Flex, Link, Tabs } from "@radix-ui/themes";
import { ArrowLeftIcon, ArrowRightIcon, LockClosedIcon, Pencil2Icon } from "@radix-ui/react-icons";
import { Link as RouterLink } from "react-router-dom";
import { SideRoute, Spinner } from "../kit";
import { platform } from "../platform";
import type { DocumentsScope } from "./documentModels";
import { useArtifactDocuments } from "./DocumentsContext";
import { DocumentView } from "./DocumentView";
import styles from "./DocumentsPanel.module.css";

/** Back to the chat; it sits on the side of the window where the side panel is. */
export function CloseDocumentsLink() {
  const dockedRight = platform.appWindow.positionInMonitor === "right";
  return (
    <Flex justify={dockedRight ? "end" : "start"} className={styles.back}>
      <Link asChild size="2" color="gray">
        <RouterLink to={SideRoute.CHAT} data-docked={dockedRight ? "right" : "left"}>
          {!dockedRight && <ArrowLeftIcon />} Close documents {dockedRight && <ArrowRightIcon />}
        </RouterLink>
      </Link>
    </Flex>
  );
}

/** The scope's documents as tabs over the selected one. */
export function DocumentsPanel({ scope }: { scope: DocumentsScope }) {
  const { documents, selectedDocumentId, setSelectedDocumentId } = useArtifactDocuments(scope);
  return (
    <Tabs.Root
      className={styles.panel}
      value={selectedDocumentId}
      onValueChange={setSelectedDocumentId}
    >
      <CloseDocumentsLink />
      <Tabs.List>
        {documents.map((document) => (
          <Tabs.Trigger key={document.id} value={document.id} disabled={document.disabled}>
            <Flex as="span" align="center" gap="2">
              {document.isLoading ? (
                <Spinner size="1" data-icon="loading" />
              ) : document.editable ? (
                <Pencil2Icon data-icon="editable" />
              ) : (
                <LockClosedIcon data-icon="read-only" />
              )}
              {document.title}
            </Flex>
          </Tabs.Trigger>
        ))}
      </Tabs.List>
      <DocumentView scope={scope} />
    </Tabs.Root>
  );
}
