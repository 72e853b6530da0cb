import type { ComponentProps } from "react";
import Markdown, { type Components } from "react-markdown";
import { Link, useLocation } from "react-router-dom";
import rehypeRaw from "rehype-raw";
import rehypeSanitize, { defaultSchema, type Options as SanitizeSchema } from "rehype-sanitize";
import { browserLinkUrl } from "../kit";

/**
 * The inline HTML the assistant's answers use. The texts are the system's own, but some carry
 * outside values (a dropped file's name), so the HTML is sanitised all the same.
 */
export const markdownSchema: SanitizeSchema = {
  ...defaultSchema,
  // Text and its emphasis, lists and links: no images, media, forms or tables in a chat bubble.
  tagNames: [
    "p",
    "br",
    "strong",
    "b",
    "i",
    "em",
    "del",
    "small",
    "a",
    "ul",
    "ol",
    "li",
    "code",
    "pre",
    "blockquote",
  ],
  attributes: {
    a: ["href", "target", "rel"],
    small: [["style", "display:inline-block"]],
  },
};

function MarkdownLink({ href = "", target, children }: ComponentProps<"a">) {
  const location = useLocation();
  const external = target === "_blank" ? browserLinkUrl(href) : undefined;
  if (external) {
    // Opened in the system browser by the host.
    return (
      <a href={external} target="_blank" rel="noreferrer">
        {children}
      </a>
    );
  }
  // Only "?dialog=…" stays in the app: it changes the query of the page in place (the
  // navigation state stays). A link the sanitiser emptied, or any other, is plain text.
  if (!href.startsWith("?dialog=")) return <span>{children}</span>;
  return (
    <Link to={href} state={location.state as unknown}>
      {children}
    </Link>
  );
}

const components: Components = {
  a: ({ href, target, children }) => (
    <MarkdownLink href={href} target={target}>
      {children}
    </MarkdownLink>
  ),
};

/** An assistant text: Markdown with inline HTML. */
export function MarkdownText({ children }: { children: string }) {
  return (
    <Markdown rehypePlugins={[rehypeRaw, [rehypeSanitize, markdownSchema]]} components={components}>
      {children}
    </Markdown>
  );
}
