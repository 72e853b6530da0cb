// Plain text of the system's HTML documents, for the clipboard's "text/plain" and for messages.

const listDepthTags = new Set(["ul", "ol"]);

function isLastChild(node: Node): boolean {
  return node.parentNode?.lastChild === node;
}

// A list's items are its elements: the white space that lays the markup out between them is no
// item, so it neither counts for the numbers nor adds lines.
const isListItem = (node: Node | null): boolean =>
  node?.nodeType === Node.ELEMENT_NODE && (node as Element).tagName.toLowerCase() === "li";

/** The item's number: 1 plus the items before it. */
function itemNumber(item: Node): number {
  let number = 1;
  for (let before = item.previousSibling; before; before = before.previousSibling) {
    if (isListItem(before)) number += 1;
  }
  return number;
}

function isLastItem(item: Node): boolean {
  for (let after = item.nextSibling; after; after = after.nextSibling) {
    if (isListItem(after)) return false;
  }
  return true;
}

const isLayoutSpace = (node: Node): boolean =>
  node.nodeType === Node.TEXT_NODE &&
  listDepthTags.has(node.parentNode?.nodeName.toLowerCase() ?? "") &&
  (node.textContent ?? "").trim() === "";

function convert(node: Node, depth: number): string {
  if (node.nodeType === Node.TEXT_NODE) return isLayoutSpace(node) ? "" : (node.textContent ?? "");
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
      const marker = inOrderedList ? `${itemNumber(node)}.` : "-";
      return `${indentation}${marker} ${children}${isLastItem(node) ? "" : "\n"}`;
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
