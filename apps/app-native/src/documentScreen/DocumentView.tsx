import { Callout, Flex } from "@radix-ui/themes";
import { ExclamationTriangleIcon } from "@radix-ui/react-icons";
import { useEffect, useState } from "react";
import { Spinner } from "../kit";
import { monitoring } from "../monitoring";
import { DocumentEditor } from "./DocumentEditor";
import type { ArtifactDocument, DocumentsScope } from "./documentModels";
import { useArtifactDocuments, useArtifactDocumentsModel } from "./DocumentsContext";
import { createEditTracker } from "./editTracker";
import styles from "./DocumentView.module.css";

export function DocumentNotFound() {
  return (
    <Callout.Root color="red" m="4" role="alert">
      <Callout.Icon>
        <ExclamationTriangleIcon />
      </Callout.Icon>
      <Callout.Text>Document not found</Callout.Text>
    </Callout.Root>
  );
}

const sendEdited = (record: ArtifactDocument) =>
  monitoring.sendEvent(`edited-${record.id}`, { templateId: record.templateId });

/** The selected document: not found, being generated, or in the editor. */
export function DocumentView({ scope }: { scope: DocumentsScope }) {
  const documents = useArtifactDocuments(scope);
  const model = useArtifactDocumentsModel(scope);
  const document = documents.selectedDocument;
  const [edits] = useState(() => createEditTracker({ onEdited: sendEdited }));

  // Each record shown is written back when another takes its place and when the view closes.
  useEffect(() => {
    if (!document) return;
    edits.show(document, model.setDocumentContent);
    return () => edits.writeBack(document);
  }, [document, model, edits]);

  if (!document) return <DocumentNotFound />;
  if (document.isLoading) {
    return (
      <Callout.Root variant="outline" m="4">
        <Callout.Icon>
          <Spinner size="1" />
        </Callout.Icon>
        <Callout.Text>Generating document…</Callout.Text>
      </Callout.Root>
    );
  }
  return (
    <Flex className={styles.view} direction="column">
      <DocumentEditor
        key={document.id}
        document={document}
        onUpdate={edits.update}
        onFlush={() => edits.writeBack()}
      />
    </Flex>
  );
}
