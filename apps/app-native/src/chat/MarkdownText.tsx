import type { ComponentProps } from "react";
import Markdown, { type Components } from "react-markdown";
import { Link, useLocation } from "react-router-dom";
import rehypeRaw from "rehype-raw";
import rehypeSanitize, { defaultSchema, type Options as SanitizeSchema } from "rehype-sanitize";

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
  if (target === "_blank") {
    // Opened in the system browser by the host.
    return (
      <a href={href} target="_blank" rel="noreferrer">
        {children}
      </a>
    );
  }
  // "?dialog=…" changes the query of the page in place (the navigation state stays).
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

/**
 * Text that shows as written inside a line of a Markdown answer: the characters that would start
 * markup, an HTML tag or an entity there are escaped.
 */
export function escapeMarkdown(text: string): string {
  return text.replace(/[\\`*_[\]<>&~]/g, (character) => `\\${character}`);
}
