// Plain-text answers of the cloud service turned into HTML paragraphs.
import { escapeHtml } from "./codesHtml";

// Stands in for the full stop of a title while sentences are split; no answer contains it.
const titleStop = "\u0000";
const titles = /\b(Mrs|Mr|Ms|Dr)\./g;
const sentenceEnd = /(?<=[.?!])\s+(?=[A-Za-z]|$)/;

/** Splits after ".", "?" or "!" followed by white space and a letter (or the end). */
export function splitSentences(text: string): string[] {
  return text
    .replace(titles, `$1${titleStop}`)
    .split(sentenceEnd)
    .map((sentence) => sentence.replaceAll(titleStop, "."));
}

/** Paragraphs of at most `maxSentences` sentences or `maxWords` words; a question ends one. */
export function groupSentences(sentences: string[], maxSentences = 4, maxWords = 50): string[] {
  const paragraphs: string[] = [];
  let current = "";
  let sentenceCount = 0;
  let wordCount = 0;
  for (const sentence of sentences) {
    current = sentenceCount === 0 ? sentence : `${current} ${sentence}`;
    sentenceCount += 1;
    wordCount += sentence.split(" ").length;
    if (sentence.endsWith("?") || sentenceCount >= maxSentences || wordCount >= maxWords) {
      paragraphs.push(current.trim());
      current = "";
      sentenceCount = 0;
      wordCount = 0;
    }
  }
  const rest = current.trim();
  if (rest) paragraphs.push(rest);
  return paragraphs;
}

/**
 * One paragraph per line when the text has line feeds, else per group of sentences. The text is
 * text, not markup: a clinical "<5 mmol/L" must reach the document as written, not as a tag.
 */
export function toParagraphs(text: string, maxSentences = 4, maxWords = 50): string {
  const pieces = text.includes("\n")
    ? text.split("\n")
    : groupSentences(splitSentences(text), maxSentences, maxWords);
  return pieces
    .filter((piece) => piece !== "")
    .map((piece) => `<p>${escapeHtml(piece)}</p>`)
    .join("\n");
}
