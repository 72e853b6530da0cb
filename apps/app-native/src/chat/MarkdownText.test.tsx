import { MemoryRouter } from "react-router-dom";
import { afterEach, describe, expect, it } from "vitest";
import { browserLinkUrl, escapeMarkdown } from "../kit";
import { cleanup, render } from "../kit/testing/render";
import { MarkdownText } from "./MarkdownText";

afterEach(cleanup);

async function show(markdown: string) {
  const { container } = await render(
    <MemoryRouter>
      <MarkdownText>{markdown}</MarkdownText>
    </MemoryRouter>,
  );
  return container;
}

describe("outside text in an assistant answer", () => {
  it.each([
    ["an image with a script", '<img src=x onerror="alert(1)">'],
    ["a script link", "[x](javascript:alert(1))"],
    ["both at once", "Eve <img src=x onerror=alert(1)> [x](javascript:alert(1))"],
    ["an image in Markdown", "![x](https://evil.example/p.png)"],
    ["an autolink", "<https://evil.example>"],
    ["emphasis and code", "*Bo* _b_ `c` ~~d~~"],
    ["an entity", "&lt;b&gt; &amp;"],
    ["a backslash before a bracket", "\\[x](?dialog=account)"],
    ["a dialog link", "[Your Account](?dialog=account)"],
    ["inline HTML link", '<a href="?dialog=account">here</a>'],
  ])("shows %s as written, with no element of its own", async (_, name) => {
    const container = await show(`Good morning, ${escapeMarkdown(name)}!`);
    expect(container.textContent).toBe(`Good morning, ${name}!`);
    expect(container.querySelectorAll("a, img, em, strong, code, del")).toHaveLength(0);
  });

  it("keeps a line break from starting a heading or a list", async () => {
    const container = await show(`Good morning, ${escapeMarkdown("Bo\n# Head\n- item")}!`);
    expect(container.textContent).toBe("Good morning, Bo # Head - item!");
    expect(container.querySelectorAll("h1, ul, li")).toHaveLength(0);
  });
});

describe("links of an answer", () => {
  it.each([
    ['<a href="?dialog=account">Your Account</a>', "a", "?dialog=account"],
    [
      '<a href="https://site.example/faqs/" target="_blank">FAQs</a>',
      "a",
      "https://site.example/faqs/",
    ],
    // The sanitiser empties a script address; what is left must not be a link into the app.
    ['<a href="javascript:alert(1)">x</a>', "span", null],
    ['<a href="javascript:alert(1)" target="_blank">x</a>', "span", null],
    ['<a href="/login">x</a>', "span", null],
  ])("%s becomes a %s", async (markdown, element, href) => {
    const container = await show(markdown);
    const link = container.querySelector("p > *");
    expect(link?.tagName.toLowerCase()).toBe(element);
    expect(link?.getAttribute("href") ?? null).toBe(
      href === "?dialog=account" ? "/?dialog=account" : href,
    );
  });
});

describe("browserLinkUrl", () => {
  it.each([
    ["https://pay.example/upgrade", "https://pay.example/upgrade"],
    ["http://localhost:6060/site/upgrade", "http://localhost:6060/site/upgrade"],
    ["javascript:alert(1)", undefined],
    [" JavaScript:alert(1)", undefined],
    ["data:text/html,<script>alert(1)</script>", undefined],
    ["file:///etc/passwd", undefined],
    ["/relative", undefined],
    [undefined, undefined],
  ])("takes %s as %s", (address, expected) => {
    expect(browserLinkUrl(address)).toBe(expected);
  });
});
