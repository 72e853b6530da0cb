// Plain text of the system's HTML documents, for the clipboard's "text/plain" and for messages.

const listDepthTags = new Set(["ul", "ol"]);

function isLastChild(node: Node): boolean {
  return node.parentNode?.lastChild === node;
}

/** The item's position among its parent's child nodes, counted from 1. */
function childPosition(node: Node): number {
  return Array.prototype.indexOf.call(node.parentNode?.childNodes ?? [], node) + 1;
}

function convert(node: Node, depth: number): string {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent ?? "";
  if (node.nodeType !== Node.ELEMENT_NODE) return "";
  const tag = (node as Element).tagName.toLowerCase();
  const childDepth = listDepthTags.has(tag) ? depth + 1 : depth;
  const children = Array.from(node.childNodes, (child) => convert(child, childDepth)).join("");
  switch (tag) {
    case "br":
      return "\n";
    case "h1":
    case "h2":
    case "h3":
    case "h4":
    case "h5":
    case "h6":
      return `\n${children}\n`;
    case "section":
      return depth === 0 ? `${children}\n` : children;
    case "ul":
    case "ol":
      return depth === 0 ? children : `\n${children}`;
    case "li": {
      const indentation = depth >= 2 ? "  ".repeat(depth) : "";
      const inOrderedList = node.parentNode?.nodeName.toLowerCase() === "ol";
      const marker = inOrderedList ? `${childPosition(node)}.` : "-";
      return `${indentation}${marker} ${children}${isLastChild(node) ? "" : "\n"}`;
    }
    case "p":
      return isLastChild(node) ? children : `${children}\n`;
    default:
      return children;
  }
}

/**
 * Headings, paragraphs and line breaks as lines, list items with "-" or their number, nested
 * items indented. The HTML is parsed in an inert document: nothing in it loads or runs.
 */
export function htmlToPlainText(html: string): string {
  const container = document.implementation.createHTMLDocument("").createElement("div");
  container.innerHTML = html;
  return convert(container, 0).trim();
}

/**
 * The text of HTML as the rich-text editor holds it with its standard nodes, blocks separated by
 * an empty line: what a dictation puts on the clipboard. The editor's code loads with the first
 * call, not with the page.
 */
export async function editorPlainText(html: string): Promise<string> {
  const [{ generateJSON, generateText }, { default: StarterKit }] = await Promise.all([
    import("@tiptap/react"),
    import("@tiptap/starter-kit"),
  ]);
  const extensions = [StarterKit];
  return generateText(generateJSON(html, extensions), extensions, { blockSeparator: "\n\n" });
}
