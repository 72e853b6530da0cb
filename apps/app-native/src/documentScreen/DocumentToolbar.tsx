import { Flex, Separator } from "@radix-ui/themes";
import type { QueryKey } from "@tanstack/react-query";
import type { Editor } from "@tiptap/react";
import { ArtifactType, htmlToPlainText } from "../documents";
import { monitoring } from "../monitoring";
import { CopyToClipboardButton } from "./CopyToClipboardButton";
import type { ArtifactDocument } from "./documentModels";
import { useArtifactDocumentsModel } from "./DocumentsContext";
import { DocumentTemplateControls } from "./DocumentTemplateControls";
import {
  codingSystemsQueryKey,
  fetchCodingSystems,
  fetchLetterTemplates,
  fetchSummaryTemplates,
  letterTemplatesQueryKey,
  summaryTemplatesQueryKey,
  type QueryFunctionArgs,
  type TemplateOptionList,
} from "./templates";
import styles from "./DocumentToolbar.module.css";

export type DocumentToolbarItem =
  | {
      kind: "template";
      label: string;
      placeholder?: string;
      queryKey: QueryKey;
      queryFn: (args: QueryFunctionArgs) => Promise<TemplateOptionList>;
    }
  | { kind: "divider" }
  | { kind: "copy" };

const copy: DocumentToolbarItem = { kind: "copy" };
const divider: DocumentToolbarItem = { kind: "divider" };

/** The toolbar's items of each document, in order. */
export const documentToolbarItems: Record<ArtifactType, readonly DocumentToolbarItem[]> = {
  [ArtifactType.CONSULTATION_TRANSCRIPT]: [copy],
  [ArtifactType.CONSULTATION_SUMMARY]: [
    {
      kind: "template",
      label: "Template",
      queryKey: summaryTemplatesQueryKey,
      queryFn: fetchSummaryTemplates,
    },
    divider,
    copy,
  ],
  [ArtifactType.CONSULTATION_LETTER]: [
    {
      kind: "template",
      label: "Template",
      queryKey: letterTemplatesQueryKey,
      queryFn: fetchLetterTemplates,
    },
    divider,
    copy,
  ],
  [ArtifactType.CONSULTATION_CODES]: [
    {
      kind: "template",
      label: "Coding System",
      placeholder: "Select a system",
      queryKey: codingSystemsQueryKey,
      queryFn: fetchCodingSystems,
    },
    divider,
    copy,
  ],
  [ArtifactType.DICTATION_TRANSCRIPT]: [copy],
};

/** The whole document as the clipboard receives it. */
export function CopyDocumentButton({ editor }: { editor: Editor }) {
  return (
    <CopyToClipboardButton
      getContent={() => {
        const html = editor.getHTML();
        return { html, plainText: htmlToPlainText(html) };
      }}
      onClick={() => monitoring.sendEvent("clicked-copy-to-clipboard")}
    />
  );
}

export interface DocumentToolbarProps {
  document: ArtifactDocument;
  editor: Editor;
}

export function DocumentToolbar({ document, editor }: DocumentToolbarProps) {
  const model = useArtifactDocumentsModel("consultation");
  const consultation = "consultation" in model ? model.consultation : undefined;
  return (
    <Flex className={styles.toolbar} align="center" justify="end" gap="3" data-accent-color="gray">
      {documentToolbarItems[document.id].map((item, index) => {
        switch (item.kind) {
          case "template":
            return (
              consultation && (
                <DocumentTemplateControls
                  key={index}
                  label={item.label}
                  placeholder={item.placeholder}
                  queryKey={item.queryKey}
                  queryFn={item.queryFn}
                  document={document}
                  consultation={consultation}
                />
              )
            );
          case "divider":
            return <Separator key={index} orientation="vertical" />;
          case "copy":
            return <CopyDocumentButton key={index} editor={editor} />;
        }
      })}
    </Flex>
  );
}
