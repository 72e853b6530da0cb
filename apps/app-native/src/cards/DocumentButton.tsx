import { ExclamationTriangleIcon } from "@radix-ui/react-icons";
import type { ReactNode } from "react";
import { ProgressButton, Spinner, type AccentColor } from "../kit";

export const defaultRetryLabel = "Something went wrong. Retry?";

export type DocumentButtonState = "error" | "complete" | "processing" | "disabled" | "ready";

export interface DocumentButtonProps {
  documentId: string;
  labelComplete: string;
  labelProcessing: string;
  labelReady: string;
  labelRetry?: string;
  /** 0 to 1. */
  progress?: number;
  result?: unknown;
  error?: unknown;
  icon?: ReactNode;
  disabled?: boolean;
  generate: () => unknown;
  onClickOpen: (documentId: string) => void;
}

const isSet = (value: unknown) => value !== undefined && value !== null && value !== "";

/** First match wins: an error, then a result, then work under way, then the disabled flag. */
export function documentButtonState({
  error,
  result,
  progress = 0,
  disabled = false,
}: Pick<DocumentButtonProps, "error" | "result" | "progress" | "disabled">): DocumentButtonState {
  if (isSet(error)) return "error";
  if (isSet(result)) return "complete";
  if (progress > 0) return "processing";
  if (disabled) return "disabled";
  return "ready";
}

interface Look {
  color?: AccentColor;
  label: string;
  icon: ReactNode;
  value: number;
  enabled: boolean;
  onClick?: () => void;
}

/** Produces one document and then opens it: ready → processing → complete, or a retry. */
export function DocumentButton(props: DocumentButtonProps) {
  return <StatefulButton {...props} state={documentButtonState(props)} />;
}

/**
 * A document that is made by itself once the recording is in (a dictation's transcript): no ready
 * state; until it has a result or an error it shows the work under way.
 */
export function dictationDocumentButtonState({
  error,
  result,
}: Pick<DocumentButtonProps, "error" | "result">): DocumentButtonState {
  if (isSet(result)) return "complete";
  if (isSet(error)) return "error";
  return "processing";
}

export type DictationDocumentButtonProps = Omit<DocumentButtonProps, "labelReady" | "disabled">;

export function DictationDocumentButton(props: DictationDocumentButtonProps) {
  return <StatefulButton {...props} labelReady="" state={dictationDocumentButtonState(props)} />;
}

function StatefulButton(props: DocumentButtonProps & { state: DocumentButtonState }) {
  const {
    state,
    documentId,
    labelComplete,
    labelProcessing,
    labelReady,
    labelRetry = defaultRetryLabel,
    progress = 0,
    icon,
    generate,
    onClickOpen,
  } = props;
  const run = () => void generate();

  const looks: Record<DocumentButtonState, Look> = {
    error: {
      color: "red",
      label: labelRetry,
      icon: <ExclamationTriangleIcon />,
      value: 100,
      enabled: true,
      onClick: run,
    },
    complete: {
      // The accent colour of the surrounding theme.
      label: labelComplete,
      icon,
      value: 100,
      enabled: true,
      onClick: () => onClickOpen(documentId),
    },
    processing: {
      color: "gray",
      label: labelProcessing,
      icon: <Spinner size="1" />,
      value: progress * 95,
      enabled: false,
    },
    disabled: { color: "gray", label: labelReady, icon, value: 0, enabled: false },
    ready: { color: "teal", label: labelReady, icon, value: 100, enabled: true, onClick: run },
  };
  const look = looks[state];

  return (
    <ProgressButton
      size="1"
      radius="full"
      data-state={state}
      color={look.color}
      disabled={!look.enabled}
      value={look.value}
      animated={progress > 0.9}
      onClick={look.onClick}
    >
      {look.icon}
      {look.label}
    </ProgressButton>
  );
}
