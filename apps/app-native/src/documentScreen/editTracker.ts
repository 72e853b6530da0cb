// What the documents view knows of the edits made to the shown record, and their write-back.
import type { Editor } from "@tiptap/react";
import { debounce } from "../kit";
import type { ArtifactDocument } from "./documentModels";

export const editDebounceMs = 200;

export interface EditTrackerOptions {
  /** Called once an edit has been recorded (after the debounce, or at a write-back). */
  onEdited: (record: ArtifactDocument) => void;
  waitMs?: number;
}

export type WriteDocument = (templateId: string, html: string) => void;

export function createEditTracker({ onEdited, waitMs = editDebounceMs }: EditTrackerOptions) {
  let record: ArtifactDocument | undefined;
  let write: WriteDocument | undefined;
  /** The latest edited HTML recorded; starts as the record's content. */
  let html = "";
  /** The editor the user changed since the record was shown: its HTML is the newest edit. */
  let editor: Editor | undefined;
  let pending = false;

  const recordEdit = debounce((changed: Editor) => {
    pending = false;
    html = changed.getHTML();
    if (record) onEdited(record);
  }, waitMs);

  return {
    /** A record is shown; `writer` files edits into its document. */
    show: (next: ArtifactDocument, writer: WriteDocument): void => {
      record = next;
      write = writer;
      html = next.content;
      editor = undefined;
    },
    /** The user changed the editor. */
    update: (changed: Editor): void => {
      editor = changed;
      pending = true;
      recordEdit(changed);
    },
    /**
     * Writes edits that differ from the record's content into its document. The editor's HTML is
     * read now, so typing within the debounce before leaving is kept too.
     */
    writeBack: (of: ArtifactDocument | undefined = record): void => {
      if (!of || of !== record) return;
      if (pending) {
        recordEdit.cancel();
        pending = false;
        onEdited(of);
      }
      if (editor) html = editor.getHTML();
      editor = undefined;
      if (html !== of.content) write?.(of.templateId, html);
    },
  };
}

export type EditTracker = ReturnType<typeof createEditTracker>;
