import { createContext, useContext } from "react";
import { proxy, useSnapshot } from "valtio";
import type {
  ArtifactDocuments,
  ConsultationDocuments,
  DictationDocuments,
  DocumentsScope,
} from "./documentModels";

/** Empty until a documents page provides its model. */
export const ConsultationDocumentsContext = createContext<ConsultationDocuments | null>(null);
export const DictationDocumentsContext = createContext<DictationDocuments | null>(null);

export const outsideProvidersMessage =
  "useArtifactDocuments must be used within an ArtifactDocumentsProvider";

// Snapshotted in place of a missing model, so that the hooks run in the same order every time.
const noModel = proxy({});

function useProvidedModel(scope: DocumentsScope): ArtifactDocuments | null {
  const consultation = useContext(ConsultationDocumentsContext);
  const dictation = useContext(DictationDocumentsContext);
  return scope === "consultation" ? (consultation ?? dictation) : (dictation ?? consultation);
}

/** The live model the page provides (for its operations); throws outside both providers. */
export function useArtifactDocumentsModel(scope: "consultation"): ConsultationDocuments;
export function useArtifactDocumentsModel(scope: DocumentsScope): ArtifactDocuments;
export function useArtifactDocumentsModel(scope: DocumentsScope): ArtifactDocuments {
  const model = useProvidedModel(scope);
  if (!model) throw new Error(outsideProvidersMessage);
  return model;
}

/** A snapshot of the view model the page provides; throws outside both providers. */
export function useArtifactDocuments(scope: "consultation"): ConsultationDocuments;
export function useArtifactDocuments(scope: "dictation"): DictationDocuments;
export function useArtifactDocuments(scope: DocumentsScope): ArtifactDocuments;
export function useArtifactDocuments(scope: DocumentsScope): ArtifactDocuments {
  const model = useProvidedModel(scope);
  const snapshot = useSnapshot(model ?? noModel);
  if (!model) throw new Error(outsideProvidersMessage);
  return snapshot as ArtifactDocuments;
}
