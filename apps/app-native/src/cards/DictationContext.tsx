import { createContext, useContext, type ReactNode } from "react";
import { useSnapshot } from "valtio";
import type { Dictation } from "../documents";

const DictationContext = createContext<Dictation | null>(null);

/** Gives a card's parts its dictation: the live record, whose operations they call. */
export function DictationProvider({
  dictation,
  children,
}: {
  dictation: Dictation;
  children: ReactNode;
}) {
  return <DictationContext value={dictation}>{children}</DictationContext>;
}

/** The card's live dictation record (for its operations). */
export function useDictationRecord(): Dictation {
  const dictation = useContext(DictationContext);
  if (!dictation) throw new Error("useDictation must be used within a DictationProvider");
  return dictation;
}

/** A snapshot of the card's dictation. */
export function useDictation() {
  return useSnapshot(useDictationRecord());
}
