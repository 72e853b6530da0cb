import { useCallback } from "react";
import { useNavigate } from "react-router-dom";
import { SideRoute, type NavigationState } from "../kit";

/**
 * Opens a document page in the main panel while the side panel keeps the chat:
 * "/<collection>/<record id>/documents/<document id>".
 */
export function useOpenDocument(collection: "consultations" | "dictations", recordId: string) {
  const navigate = useNavigate();
  return useCallback(
    (documentId: string) => {
      const state: NavigationState = { side: SideRoute.CHAT };
      void navigate(`/${collection}/${recordId}/documents/${documentId}`, { state });
    },
    [navigate, collection, recordId],
  );
}

/** A card is focused while its documents are open in the main panel. */
export function isCardFocused(
  pathname: string,
  collection: "consultations" | "dictations",
  recordId: string,
): boolean {
  return pathname.includes(`${collection}/${recordId}`);
}
