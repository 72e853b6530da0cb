// The dialogs' side of the page query: "tab" names a tab of the opened dialog, which takes it
// and removes it, and a dialog can send the page to another dialog.
import { useCallback, useEffect, useState } from "react";
import { useSearchParams } from "react-router-dom";

import { tabParam, useQueryUpdate } from "../kit";

export function isMember<T extends string>(values: readonly T[], value: unknown): value is T {
  return typeof value === "string" && (values as readonly string[]).includes(value);
}

/**
 * A dialog's selected tab. It outlives the dialog's closing (the dialog stays mounted), and a
 * change to a value that names none of the dialog's tabs is ignored.
 */
export function useDialogTab<T extends string>(values: readonly T[], initial: T) {
  const [tab, setTabState] = useState<T>(initial);
  const setTab = useCallback(
    (value: string) => {
      if (isMember(values, value)) setTabState(value);
    },
    [values],
  );
  return [tab, setTab] as const;
}

/**
 * While the dialog is open, a "tab" in the query that names one of its tabs selects that tab and
 * is removed from the query; any other value is left where it is. Every dialog stays mounted, so
 * only the open one may take the parameter.
 */
export function useTabFromQuery<T extends string>(
  open: boolean,
  values: readonly T[],
  select: (tab: T) => void,
): void {
  const [params] = useSearchParams();
  const requested = params.get(tabParam);
  const changeQuery = useQueryUpdate();
  useEffect(() => {
    if (!open || !isMember(values, requested)) return;
    select(requested);
    changeQuery((query) => query.delete(tabParam), { replace: true });
  }, [open, requested, values, select, changeQuery]);
}
