// The editor's schema: the standard nodes and marks, plus the system's sections (a block of
// blocks shown with a copy button) and a hard break whose Enter keeps a section's lines together.
import { HardBreak } from "@tiptap/extension-hard-break";
import { mergeAttributes, Node, ReactNodeViewRenderer, type Extensions } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { CustomSectionView } from "./CustomSectionView";

export const customSection = Node.create({
  name: "customSection",
  group: "block",
  content: "block+",
  parseHTML: () => [{ tag: "section" }],
  renderHTML: ({ HTMLAttributes }) => ["section", mergeAttributes(HTMLAttributes), 0],
  addNodeView: () => ReactNodeViewRenderer(CustomSectionView),
});

export const customHardBreak = HardBreak.extend({
  name: "customHardBreak",
  addKeyboardShortcuts() {
    return {
      ...this.parent?.(),
      // A block sitting directly in a section gets a line break, not a new paragraph; anywhere
      // else (a list item inside a section too) Enter keeps its usual meaning.
      Enter: () => {
        const { $from } = this.editor.state.selection;
        if ($from.depth < 1 || $from.node($from.depth - 1).type.name !== customSection.name) {
          return false;
        }
        return this.editor.commands.setHardBreak();
      },
    };
  },
});

export function documentExtensions(): Extensions {
  return [
    StarterKit.configure({
      // Replaced by the break above.
      hardBreak: false,
      // Not part of the documents' schema: generated documents hold no links or underlines, and
      // an added trailing paragraph would count as an edit.
      link: false,
      underline: false,
      trailingNode: false,
    }),
    customSection,
    customHardBreak,
  ];
}
