import type { ComponentType } from "react";
import { useSearchParams } from "react-router-dom";
import { dialogParam, useQueryUpdate } from "./navigation";

/** What every dialog of the dialog layer takes. */
export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export type DialogMap = Readonly<Record<string, ComponentType<DialogProps>>>;

/**
 * The dialog layer: every dialog stays mounted, so each plays its own opening and closing and
 * keeps its own state; the one whose key the query's "dialog" names (in any case) is open.
 */
export function DialogRouter({ dialogs }: { dialogs: DialogMap }) {
  const [searchParams] = useSearchParams();
  const openKey = searchParams.get(dialogParam)?.toLowerCase();
  const updateQuery = useQueryUpdate();

  const onOpenChange = (open: boolean) => {
    // Dialogs open through the query only.
    if (open) return;
    updateQuery((params) => params.delete(dialogParam));
  };

  return Object.entries(dialogs).map(([key, Dialog]) => (
    <Dialog key={key} open={key === openKey} onOpenChange={onOpenChange} />
  ));
}
