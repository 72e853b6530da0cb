import { Flex } from "@radix-ui/themes";
import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import { useEffect, useRef } from "react";
import { ArtifactType } from "../documents";
import { Spinner } from "../kit";
import { DocumentEhrControls } from "./DocumentEhrControls";
import { DocumentFeedback, feedbackKey } from "./DocumentFeedback";
import type { ArtifactDocument } from "./documentModels";
import { DocumentToolbar } from "./DocumentToolbar";
import { documentExtensions } from "./editorExtensions";
import { CustomTemplateNotice, OutdatedDocumentNotice } from "./notices";
import styles from "./DocumentEditor.module.css";

const withFeedback: ReadonlySet<string> = new Set([
  ArtifactType.CONSULTATION_SUMMARY,
  ArtifactType.CONSULTATION_LETTER,
  ArtifactType.CONSULTATION_CODES,
]);

/**
 * The content as the editor loads it: each "\n" becomes a line break, except the layout newlines
 * between two tags of HTML, which would otherwise become empty paragraphs.
 */
export function editorContentOf(content: string): string {
  return content
    .replace(/>\s*\n\s*</g, (between) => between.replace(/\n/g, ""))
    .replace(/\n/g, "<br/>");
}

export interface DocumentEditorProps {
  document: ArtifactDocument;
  /** Called after each change the user makes in the editor. */
  onUpdate?: (editor: Editor) => void;
  /** Writes pending edits back into the document now. */
  onFlush?: () => void;
}

/** The document in the rich-text editor, with the toolbar, notices, feedback and EHR bar. */
export function DocumentEditor({ document, onUpdate, onFlush }: DocumentEditorProps) {
  const { content, editable } = document;
  const onUpdateRef = useRef(onUpdate);
  useEffect(() => {
    onUpdateRef.current = onUpdate;
  });

  const editor = useEditor({
    extensions: documentExtensions(),
    content: content ? editorContentOf(content) : undefined,
    editable,
    shouldRerenderOnTransaction: false,
    onUpdate: ({ editor: updated }) => onUpdateRef.current?.(updated),
  });

  useEffect(() => {
    if (editor && editor.isEditable !== editable) editor.setEditable(editable, false);
  }, [editor, editable]);

  useEffect(() => {
    if (!editor || !content) return;
    const html = editorContentOf(content);
    queueMicrotask(() => {
      // The editor's own HTML coming back after a write-back is not loaded again: that would
      // move the cursor.
      if (editor.isDestroyed || editor.getHTML() === html) return;
      editor.commands.setContent(html, { emitUpdate: false });
    });
  }, [editor, content]);

  if (!editor) {
    return (
      <Flex className={styles.loading} align="center" justify="center">
        <Spinner size="1" />
      </Flex>
    );
  }

  return (
    <Flex className={styles.editor} direction="column" data-document={document.id}>
      <DocumentToolbar document={document} editor={editor} />
      <Flex direction="column" gap="2" className={styles.notices}>
        <OutdatedDocumentNotice document={document} />
        <CustomTemplateNotice document={document} />
      </Flex>
      <div className={styles.scroll}>
        <EditorContent editor={editor} className={styles.content} />
      </div>
      {withFeedback.has(document.id) && (
        <DocumentFeedback key={feedbackKey(document)} document={document} />
      )}
      <DocumentEhrControls document={document} onBeforeSave={onFlush} />
    </Flex>
  );
}
