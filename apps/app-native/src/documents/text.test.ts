import { describe, expect, it } from "vitest";
import { codesSuggestionHtml, formatAdditionalInfo, noCodesHtml } from "./codesHtml";
import { groupSentences, splitSentences, toParagraphs } from "./paragraphs";
import { editorPlainText, htmlToPlainText } from "./plainText";

const words = (count: number) => Array.from({ length: count }, (_, i) => `w${i}`).join(" ");

describe("toParagraphs", () => {
  it.each([
    {
      case: "one paragraph per line, sentences of a line kept together",
      text: "First one. Second one.\nThird one.",
      html: "<p>First one. Second one.</p>\n<p>Third one.</p>",
    },
    {
      case: "five short sentences: four, then one",
      text: "A one. B two. C three. D four. E five.",
      html: "<p>A one. B two. C three. D four.</p>\n<p>E five.</p>",
    },
    {
      case: "a question ends its paragraph",
      text: "How are you? Fine. Good.",
      html: "<p>How are you?</p>\n<p>Fine. Good.</p>",
    },
    {
      case: "a sentence of sixty words is a paragraph by itself",
      text: `${words(60)}. Next one.`,
      html: `<p>${words(60)}.</p>\n<p>Next one.</p>`,
    },
    {
      case: "a title's full stop does not end the sentence",
      text: "Seen by Dr. Smith today. Mrs. Jones agreed.",
      html: "<p>Seen by Dr. Smith today. Mrs. Jones agreed.</p>",
    },
    { case: "only line feeds", text: "\n\n", html: "" },
    {
      case: "markup characters stay text",
      text: "Glucose <normal range & stable>.\n<b>not bold</b>",
      html: "<p>Glucose &lt;normal range &amp; stable&gt;.</p>\n<p>&lt;b&gt;not bold&lt;/b&gt;</p>",
    },
  ])("$case", ({ text, html }) => {
    expect(toParagraphs(text)).toBe(html);
  });

  it("splits only before a letter or the end, and groups by the given limits", () => {
    expect(splitSentences("Dr. Who came. Took 2. 5 mg. Left!")).toEqual([
      "Dr. Who came.",
      "Took 2. 5 mg.",
      "Left!",
    ]);
    expect(groupSentences(["a b c.", "d e."], 4, 5)).toEqual(["a b c. d e."]);
    expect(groupSentences(["a b c.", "d e.", "f."], 4, 5)).toEqual(["a b c. d e.", "f."]);
  });
});

describe("code suggestions", () => {
  const system = { name: "snomed", displayName: "SNOMED CT" };

  it("shows each code name once, with its first entry", () => {
    const html = codesSuggestionHtml({
      codingSystem: system,
      codes: [
        { name: "1", displayName: "C1", label: "First" },
        { name: "2", displayName: "C2", label: "Second" },
        { name: "1", displayName: "C1b", label: "Again" },
      ],
    });
    expect(html).toBe(
      "<p><i>SNOMED CT codes suggested for this consultation:</i></p> " +
        "<p>[<strong>C1</strong>] First</p><p>[<strong>C2</strong>] Second</p>",
    );
  });

  it("says so when no code was found", () => {
    expect(codesSuggestionHtml({ codingSystem: system, codes: [] })).toBe(noCodesHtml);
  });

  it("renders additional information: text, lists, nested and empty objects", () => {
    expect(formatAdditionalInfo({ Note: "chronic", Synonyms: ["a", "b"] })).toBe(
      "<br><strong>Note</strong>: chronic<br><br><strong>Synonyms</strong>:<br>a<br>b<br>",
    );
    expect(formatAdditionalInfo({ Parent: { Code: 7, Gone: null } })).toBe(
      "<br><strong>Parent</strong>:<br>Code: 7<br>Gone:<br>",
    );
    const html = codesSuggestionHtml({
      codingSystem: system,
      codes: [{ name: "1", displayName: "C<1>", label: "a & b", additionalDisplayInfo: { K: 1 } }],
    });
    expect(html).toContain(
      "<p>[<strong>C&lt;1&gt;</strong>] a &amp; b</p><p><br><strong>K</strong>: 1<br></p>",
    );
  });
});

describe("plain text", () => {
  it.each([
    {
      case: "a section with heading, paragraphs and a bullet list",
      html: "<section><h2>Plan</h2><p>Rest.</p><p>Fluids.</p><ul><li><p>Water</p></li><li><p>Tea</p></li></ul></section>",
      text: "Plan\nRest.\nFluids.\n- Water\n- Tea",
    },
    { case: "an ordered list", html: "<ol><li>a</li><li>b</li></ol>", text: "1. a\n2. b" },
    {
      case: "a list inside an item",
      html: "<ul><li>a<ul><li>b</li><li>c</li></ul></li></ul>",
      text: "- a\n    - b\n    - c",
    },
    { case: "line breaks", html: "<p>one<br>two</p><p>three</p>", text: "one\ntwo\nthree" },
    {
      case: "an ordered list laid out with white space",
      html: "<ol>\n  <li>a</li>\n  <li>b</li>\n  <li>c</li>\n</ol>",
      text: "1. a\n2. b\n3. c",
    },
    {
      case: "a laid-out ordered list inside an item",
      html: "<ul><li>a<ol>\n<li>b</li>\n<li>c</li>\n</ol></li>\n<li>d</li>\n</ul>",
      text: "- a\n    1. b\n    2. c\n- d",
    },
  ])("htmlToPlainText: $case", ({ html, text }) => {
    expect(htmlToPlainText(html)).toBe(text);
  });

  it("editorPlainText separates the editor's blocks by an empty line", async () => {
    expect(await editorPlainText("<p>One</p><p>Two<br>three</p>")).toBe("One\n\nTwo\nthree");
    expect(await editorPlainText("Just text")).toBe("Just text");
  });
});
