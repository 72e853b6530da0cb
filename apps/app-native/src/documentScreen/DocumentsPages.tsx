import { Flex } from "@radix-ui/themes";
import { useEffect, useMemo, type ReactNode } from "react";
import { useLocation, useParams } from "react-router-dom";
import {
  createConsultationDocuments,
  createDictationDocuments,
  type ArtifactDocuments,
  type ConsultationDocuments,
  type DictationDocuments,
} from "./documentModels";
import { ConsultationDocumentsContext, DictationDocumentsContext } from "./DocumentsContext";
import { CloseDocumentsLink, DocumentsPanel } from "./DocumentsPanel";
import { DocumentNotFound } from "./DocumentView";
import styles from "./DocumentsPages.module.css";

interface Built<M> {
  /** The navigation it was built for. */
  locationKey: string;
  model: M | undefined;
}

/**
 * The view model of the route's scope, built anew at each navigation to the route (also to the
 * same address) and kept until the next one; a replaced model's subscriptions end.
 */
function useDocumentsModel<M extends ArtifactDocuments>(
  create: (scopeId: string, documentType: string) => M | undefined,
  scopeId: string | undefined,
  documentType: string | undefined,
): Built<M> | undefined {
  const { key: locationKey } = useLocation();
  const built = useMemo(
    () =>
      scopeId && documentType ? { locationKey, model: create(scopeId, documentType) } : undefined,
    [create, scopeId, documentType, locationKey],
  );
  const model = built?.model;
  // Resumed after a development remount has disposed it.
  useEffect(() => {
    if (!model) return;
    model.resume();
    return () => model.dispose();
  }, [model]);
  return built;
}

function PageFrame({ children }: { children: ReactNode }) {
  return <Flex className={styles.page}>{children}</Flex>;
}

function NotFoundPage() {
  return (
    <PageFrame>
      <Flex direction="column" width="100%">
        <CloseDocumentsLink />
        <DocumentNotFound />
      </Flex>
    </PageFrame>
  );
}

export function ConsultationDocumentsPage() {
  const { consultationId, documentType } = useParams();
  const built = useDocumentsModel<ConsultationDocuments>(
    createConsultationDocuments,
    consultationId,
    documentType,
  );
  if (!built) return null;
  if (!built.model) return <NotFoundPage />;
  return (
    <PageFrame>
      <ConsultationDocumentsContext value={built.model}>
        {/* A new model (a new navigation) is a new panel: the old one writes its edits back. */}
        <DocumentsPanel key={built.locationKey} scope="consultation" />
      </ConsultationDocumentsContext>
    </PageFrame>
  );
}

export function DictationDocumentsPage() {
  const { dictationId, documentType } = useParams();
  const built = useDocumentsModel<DictationDocuments>(
    createDictationDocuments,
    dictationId,
    documentType,
  );
  if (!built) return null;
  if (!built.model) return <NotFoundPage />;
  return (
    <PageFrame>
      <DictationDocumentsContext value={built.model}>
        <DocumentsPanel key={built.locationKey} scope="dictation" />
      </DictationDocumentsContext>
    </PageFrame>
  );
}
