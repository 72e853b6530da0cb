import { Fragment } from "@tiptap/pm/model";
import {
  getHTMLFromFragment,
  NodeViewContent,
  NodeViewWrapper,
  type NodeViewProps,
} from "@tiptap/react";
import { htmlToPlainText } from "../documents";
import { monitoring } from "../monitoring";
import { CopyToClipboardButton } from "./CopyToClipboardButton";
import styles from "./CustomSectionView.module.css";

/** The first h1 to h6 element, from its opening to its closing tag, on one line. */
const firstHeading = /<h([1-6])\b[^>]*>.*?<\/h\1>/;

export function withoutFirstHeading(html: string): string {
  return html.replace(firstHeading, "");
}

/** A section of a document: editable, with a button copying it without its heading. */
export function CustomSectionView({ node, editor }: NodeViewProps) {
  const getContent = () => {
    const html = withoutFirstHeading(getHTMLFromFragment(Fragment.from(node), editor.schema));
    return { html, plainText: htmlToPlainText(html) };
  };
  return (
    <NodeViewWrapper as="section" className={styles.section}>
      <div className={styles.copy} contentEditable={false}>
        <CopyToClipboardButton
          getContent={getContent}
          onClick={() => monitoring.sendEvent("clicked-copy-section-to-clipboard")}
        />
      </div>
      <NodeViewContent />
    </NodeViewWrapper>
  );
}
