import { Button, CheckboxGroup, Flex, IconButton } from "@radix-ui/themes";
import { useState } from "react";
import type { UserFeedback } from "../documents";
import { ThumbsDownIcon, ThumbsUpIcon, Toast } from "../kit";
import { monitoring } from "../monitoring";
import { findScopeDocument, type ArtifactDocument } from "./documentModels";
import { useIsCustomTemplateDocument } from "./notices";

/**
 * Document type and template ("consultation:summary-<template id>") to the answer given; a prompt
 * answered or dismissed once is not asked again for them until the application restarts.
 */
export const feedbackCompletions = new Map<string, UserFeedback>();

export const feedbackKey = (document: Pick<ArtifactDocument, "id" | "templateId">) =>
  `${document.id}-${document.templateId}`;

export const thankYouToastMs = 3000;

export const feedbackReasons = [
  { value: "errors", label: "There were errors" },
  { value: "missing_info", label: "There was missing information" },
  { value: "style", label: "The style wasn't as I expected" },
  { value: "other", label: "Other reasons" },
] as const;

/** The SHA-256 digest of the text in UTF-8, as 64 lower-case hexadecimal digits. */
export async function hashDocumentContent(content: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(content));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

async function sendFeedbackEvent(
  document: ArtifactDocument,
  isCustomTemplate: boolean,
  feedback: UserFeedback,
  reasons?: string[],
): Promise<void> {
  let documentHash: string | undefined;
  try {
    documentHash = await hashDocumentContent(document.content);
  } catch {
    // The event goes without the hash.
  }
  monitoring.sendEvent("document-feedback", {
    documentTitle: document.title,
    ...(documentHash === undefined ? {} : { documentHash }),
    documentId: document.id,
    templateId: document.templateId,
    isCustomTemplate,
    feedback,
    ...(reasons === undefined ? {} : { reasons }),
  });
}

type Phase = "prompt" | "reasons" | "done";

/** Asks whether the shown summary, letter or code suggestion was useful. */
export function DocumentFeedback({ document }: { document: ArtifactDocument }) {
  const isCustomTemplate = useIsCustomTemplateDocument(document);
  const key = feedbackKey(document);
  // Decided when the view opens: a document answered before, or a template already asked about.
  const [asked] = useState(
    () => document.userFeedback === undefined && !feedbackCompletions.has(key),
  );
  const [phase, setPhase] = useState<Phase>("prompt");
  const [reasons, setReasons] = useState<string[]>([]);
  const [thanked, setThanked] = useState(false);

  const complete = (feedback: UserFeedback) => {
    feedbackCompletions.set(key, feedback);
    const artifact = findScopeDocument(document.scopeId, document.templateId);
    if (artifact) artifact.userFeedback = feedback;
    setPhase("done");
    if (feedback !== "skipped") setThanked(true);
  };
  const answer = (feedback: UserFeedback) => {
    void sendFeedbackEvent(document, isCustomTemplate, feedback);
    complete(feedback);
  };

  const prompting = asked && Boolean(document.content) && phase !== "done";
  // The prompt has a place of its own under the document: floating over the screen, it covered
  // the buttons beneath it, "Approve & Write to record" among them.
  return (
    <Toast.Provider>
      {prompting && phase === "prompt" && (
        <Toast.Root color="blue" duration={Infinity} open onOpenChange={() => undefined}>
          <Toast.Title>Was this output useful?</Toast.Title>
          <Flex gap="2" align="center" mt="2">
            <IconButton
              size="1"
              variant="outline"
              color="gray"
              aria-label="Useful"
              onClick={() => answer("positive")}
            >
              <ThumbsUpIcon />
            </IconButton>
            <IconButton
              size="1"
              variant="outline"
              color="gray"
              aria-label="Not useful"
              onClick={() => {
                void sendFeedbackEvent(document, isCustomTemplate, "negative");
                setPhase("reasons");
              }}
            >
              <ThumbsDownIcon />
            </IconButton>
            <Button size="1" variant="outline" color="gray" onClick={() => answer("skipped")}>
              Dismiss
            </Button>
          </Flex>
        </Toast.Root>
      )}
      {prompting && phase === "reasons" && (
        <Toast.Root color="blue" duration={Infinity} open onOpenChange={() => undefined}>
          <Toast.Title>Can you tell us why you didn&apos;t find this useful?</Toast.Title>
          <CheckboxGroup.Root size="1" value={reasons} onValueChange={setReasons} mt="2">
            {feedbackReasons.map((reason) => (
              <CheckboxGroup.Item key={reason.value} value={reason.value}>
                {reason.label}
              </CheckboxGroup.Item>
            ))}
          </CheckboxGroup.Root>
          <Flex gap="2" justify="end" mt="3">
            <Button size="1" variant="outline" color="gray" onClick={() => complete("negative")}>
              Dismiss
            </Button>
            <Button
              size="1"
              disabled={reasons.length === 0}
              onClick={() => {
                void sendFeedbackEvent(document, isCustomTemplate, "negative", reasons);
                complete("negative");
              }}
            >
              Submit
            </Button>
          </Flex>
        </Toast.Root>
      )}
      {thanked && (
        <Toast.Root
          color="green"
          duration={thankYouToastMs}
          onOpenChange={(open) => {
            if (!open) setThanked(false);
          }}
        >
          <Toast.Description>Thank you for your feedback!</Toast.Description>
        </Toast.Root>
      )}
      <Toast.Viewport data-inline="" />
    </Toast.Provider>
  );
}
