import { createContext, useContext, type ReactNode } from "react";
import { useSnapshot } from "valtio";
import type { Consultation } from "../documents";

const ConsultationContext = createContext<Consultation | null>(null);

/** Gives a card's parts its consultation: the live record, whose operations they call. */
export function ConsultationProvider({
  consultation,
  children,
}: {
  consultation: Consultation;
  children: ReactNode;
}) {
  return <ConsultationContext value={consultation}>{children}</ConsultationContext>;
}

/** The card's live consultation record (for its operations). */
export function useConsultationRecord(): Consultation {
  const consultation = useContext(ConsultationContext);
  if (!consultation) throw new Error("useConsultation must be used within a ConsultationProvider");
  return consultation;
}

/**
 * A snapshot of the card's consultation. `sync` renders at each change rather than once per
 * batch, for fields whose every keystroke must show at once.
 */
export function useConsultation(options?: { sync?: boolean }) {
  return useSnapshot(useConsultationRecord(), options);
}
