// Text from outside (the cloud service, the record system, the disk) placed into the assistant's
// Markdown or into a link: it must show as written and never become markup or a script.

/**
 * Text that shows as written inside a line of a Markdown answer with inline HTML: the characters
 * that would start emphasis, code, a link or image, an HTML tag or an entity are escaped, and line
 * breaks become blanks, so that nothing that only starts a line (a heading, a list) can begin.
 */
export function escapeMarkdown(text: string): string {
  return text.replace(/[\r\n]+/g, " ").replace(/[\\`*_[\]<>&~!]/g, (character) => `\\${character}`);
}

/** An address from outside that may become a link to the system browser: http(s) only. */
export function browserLinkUrl(address: unknown): string | undefined {
  if (typeof address !== "string") return undefined;
  try {
    const { protocol } = new URL(address);
    return protocol === "https:" || protocol === "http:" ? address : undefined;
  } catch {
    return undefined;
  }
}
