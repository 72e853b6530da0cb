// The HTML of a code suggestion answer.
import type { CodesSuggestionResponse } from "../session";

export const noCodesHtml =
  "<p><i>We were unable to identify relevant codes for this consultation.</i></p>";

/** Names, labels and values are text: their markup characters must not become tags. */
export function escapeHtml(text: string): string {
  return text.replaceAll("&", "&amp;").replaceAll("<", "&lt;").replaceAll(">", "&gt;");
}

const asText = (value: unknown): string => escapeHtml(String(value));

/** Lines of "key: value", nested objects below their key, lists one element per line. */
export function formatAdditionalInfo(info: object | null, depth = 0): string {
  // A null nested value has no entries to show.
  if (info === null) return "";
  let html = "";
  for (const [key, value] of Object.entries(info)) {
    const label = depth === 0 ? `<br><strong>${escapeHtml(key)}</strong>` : escapeHtml(key);
    if (Array.isArray(value)) {
      html += `${label}:<br>${value.map(asText).join("<br>")}<br>`;
    } else if (typeof value === "object") {
      html += `${label}:<br>${formatAdditionalInfo(value as object | null, depth + 1)}`;
    } else {
      html += `${label}: ${asText(value)}<br>`;
    }
  }
  return html;
}

/** One paragraph per code name (its first entry), after a heading naming the coding system. */
export function codesSuggestionHtml({ codes, codingSystem }: CodesSuggestionResponse): string {
  const firstByName = new Map<string, CodesSuggestionResponse["codes"][number]>();
  for (const code of codes) if (!firstByName.has(code.name)) firstByName.set(code.name, code);
  if (firstByName.size === 0) return noCodesHtml;

  let html = `<p><i>${asText(codingSystem.displayName)} codes suggested for this consultation:</i></p> `;
  for (const code of firstByName.values()) {
    html += `<p>[<strong>${asText(code.displayName)}</strong>] ${asText(code.label)}</p>`;
    if (code.additionalDisplayInfo)
      html += `<p>${formatAdditionalInfo(code.additionalDisplayInfo)}</p>`;
  }
  return html;
}
