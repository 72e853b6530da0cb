import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ArtifactType, documentStore } from "../documents";
import { resetEngine } from "../documents/testing/engineFixtures";
import { cleanup, render } from "../kit/testing/render";
import { click, getByText } from "../kit/testing/interactions";
import { recordEvents } from "../monitoring/testing/recordEvents";
import { setFlags } from "../session/testing/fakes";
import { useArtifactDocuments } from "./DocumentsContext";
import {
  bindScreen,
  chooseTab,
  completedConsultation,
  completedDictation,
  navigation,
  renderDocuments,
  settleScreen,
  shownEditor,
  tabs,
  type Screen,
} from "./testing/screenFixtures";

let screen: Screen;
beforeEach(() => {
  screen = bindScreen();
});
afterEach(async () => {
  vi.useRealTimers();
  await cleanup();
  await resetEngine();
});

const pageText = () => document.body.textContent;
const consultationPath = (id: string, type: string) => `/consultations/${id}/documents/${type}`;

/** Types at the end of the editor's document, as a keyboard would. */
async function typeAtEnd(text: string) {
  await act(async () => {
    const editor = shownEditor();
    editor.chain().focus("end").insertContent(text).run();
    await Promise.resolve();
  });
}

describe("the documents page", () => {
  it.each([
    {
      coding: false,
      type: "consultation:codes",
      tabs: ["Transcript", "Summary", "Letter"],
      found: false,
    },
    {
      coding: true,
      type: "consultation:codes",
      tabs: ["Transcript", "Summary", "Letter", "Codes"],
      found: true,
    },
    {
      coding: false,
      type: "consultation:nothing",
      tabs: ["Transcript", "Summary", "Letter"],
      found: false,
    },
  ])("with medical coding $coding opens $type: found $found", async (row) => {
    setFlags({ "feature-medical-coding": row.coding });
    const consultation = await completedConsultation(screen);
    await renderDocuments(consultationPath(consultation.id, row.type));
    expect(tabs().map((tab) => tab.text)).toEqual(row.tabs);
    expect(pageText().includes("Document not found")).toBe(!row.found);
  });

  it("shows the callout for a consultation the store does not hold", async () => {
    await renderDocuments(consultationPath("CST_gone", "consultation:summary"));
    expect(pageText()).toContain("Document not found");
    expect(pageText()).toContain("Close documents");
  });

  it("shows a dictation's one read-only transcript, each \\n a line break", async () => {
    const dictation = await completedDictation(screen, "First line\nSecond line");
    await renderDocuments(`/dictations/${dictation.id}/documents/dictation:transcript`);
    expect(tabs().map(({ text, icon }) => ({ text, icon }))).toEqual([
      { text: "Transcript", icon: "read-only" },
    ]);
    const editor = shownEditor();
    expect(editor.isEditable).toBe(false);
    expect(editor.getHTML()).toBe("<p>First line<br>Second line</p>");
    expect(document.querySelector(".ProseMirror")!.getAttribute("contenteditable")).toBe("false");
  });

  it("keeps layout newlines between tags out of the document", async () => {
    const consultation = await completedConsultation(screen);
    consultation.summary.result = "<p>One\ntwo</p>\n<p>Three</p>";
    await renderDocuments(consultationPath(consultation.id, "consultation:summary"));
    expect(shownEditor().getHTML()).toBe("<p>One<br>two</p><p>Three</p>");
  });

  it("writes summary edits back when the letter is chosen and shows them on return", async () => {
    const events = recordEvents();
    const consultation = await completedConsultation(screen);
    const summary = consultation.summary;
    await renderDocuments(consultationPath(consultation.id, "consultation:summary"));

    await typeAtEnd(" Fluids.");
    // Left before the 200 ms pass: the typing is still written back, and its event sent.
    await chooseTab("Letter");
    expect(summary.result).toContain("Fluids.");
    expect(events.events).toContainEqual({
      name: "edited-consultation:summary",
      data: { templateId: "unknown-summary-template" },
    });
    expect(events.names()).toContain("viewed-consultation:letter");

    await chooseTab("Summary");
    expect(shownEditor().getHTML()).toContain("Fluids.");
    expect(documentStore.findOne({ key: "unknown-summary-template" }, "summaries")).toBe(summary);
  });

  it("records an edit 200 ms after the last change, and writes it back when the page closes", async () => {
    const events = recordEvents();
    const consultation = await completedConsultation(screen);
    const editedBefore = () => events.names().filter((name) => name.startsWith("edited-")).length;
    await renderDocuments(consultationPath(consultation.id, "consultation:summary"));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });

    await typeAtEnd(" A");
    await act(() => vi.advanceTimersByTimeAsync(150));
    await typeAtEnd(" B");
    await act(() => vi.advanceTimersByTimeAsync(150));
    expect(editedBefore()).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(60));
    expect(editedBefore()).toBe(1);
    expect(consultation.summary.result).not.toContain(" B");

    await act(async () => {
      await navigation.navigate!("/chat");
    });
    expect(consultation.summary.result).toContain("A B");
  });

  it("leaves a document alone when nothing was typed", async () => {
    const consultation = await completedConsultation(screen);
    const original = consultation.summary.result;
    await renderDocuments(consultationPath(consultation.id, "consultation:summary"));
    await chooseTab("Transcript");
    expect(consultation.summary.result).toBe(original);
  });

  it("builds the model again when the same address is opened again", async () => {
    const consultation = await completedConsultation(screen);
    await renderDocuments(consultationPath(consultation.id, "consultation:summary"));
    await chooseTab("Letter");
    expect(tabs().find((tab) => tab.element.getAttribute("aria-selected") === "true")?.text).toBe(
      "Letter",
    );
    await act(async () => {
      await navigation.navigate!(consultationPath(consultation.id, "consultation:summary"));
    });
    await settleScreen();
    expect(tabs().find((tab) => tab.element.getAttribute("aria-selected") === "true")?.text).toBe(
      "Summary",
    );
  });

  it.each([
    { docked: "right" as const, justify: "end", arrowLast: true },
    { docked: "left" as const, justify: "start", arrowLast: false },
  ])("puts the close link on the $docked", async ({ docked, justify, arrowLast }) => {
    screen = bindScreen(docked);
    const consultation = await completedConsultation(screen);
    await renderDocuments(consultationPath(consultation.id, "consultation:summary"));
    const link = getByText<HTMLAnchorElement>("Close documents", "a");
    expect(link.dataset.docked).toBe(docked);
    const [first, last] = [link.firstChild!.nodeName, link.lastChild!.nodeName];
    expect(arrowLast ? [first, last] : [last, first]).toEqual(["#text", "svg"]);
    expect(link.closest(`.rt-r-jc-${justify}`)).not.toBeNull();
    await click(link);
    expect(pageText()).toContain("chat");
  });
});

describe("copying", () => {
  it("copies the whole document, and a section without its first heading", async () => {
    const events = recordEvents();
    const consultation = await completedConsultation(screen);
    consultation.summary.result =
      "<section><h2>Plan</h2><p>Rest.</p><h3>Later</h3><ul><li><p>Water</p></li></ul></section>";
    await renderDocuments(consultationPath(consultation.id, "consultation:summary"));

    const sectionButton = document.querySelector<HTMLButtonElement>(
      "section button[aria-label='Copy to clipboard']",
    )!;
    await click(sectionButton);
    expect(screen.copied.at(-1)).toEqual({
      html: "<section><p>Rest.</p><h3>Later</h3><ul><li><p>Water</p></li></ul></section>",
      plain: "Rest.\n\nLater\n- Water",
    });
    expect(events.names()).toContain("clicked-copy-section-to-clipboard");
    expect(pageText()).toContain("Copied to clipboard");

    const toolbarButton = document.querySelector<HTMLButtonElement>(
      "[data-document] > div button[aria-label='Copy to clipboard']",
    )!;
    await click(toolbarButton);
    expect(screen.copied.at(-1)!.plain).toBe("Plan\nRest.\n\nLater\n- Water");
    expect(events.names()).toContain("clicked-copy-to-clipboard");
  });

  it("logs a failed copy and says so", async () => {
    const consultation = await completedConsultation(screen);
    screen.clipboardWrite.mockRejectedValue(new Error("denied"));
    await renderDocuments(consultationPath(consultation.id, "consultation:transcript"));
    await click(
      document.querySelector<HTMLButtonElement>("button[aria-label='Copy to clipboard']")!,
    );
    expect(pageText()).toContain("Error copying to clipboard");
    expect(screen.log.messages("error")).toContain("Failed to copy to clipboard");
  });
});

describe("useArtifactDocuments", () => {
  it("throws outside both providers", async () => {
    function Probe() {
      useArtifactDocuments("consultation");
      return null;
    }
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await expect(render(<Probe />)).rejects.toThrow(
      "useArtifactDocuments must be used within an ArtifactDocumentsProvider",
    );
  });
});

describe("the editor's Enter", () => {
  it("breaks the line in a section's paragraph and adds an item in a section's list", async () => {
    const consultation = await completedConsultation(screen);
    consultation.summary.result =
      "<section><h2>Plan</h2><p>Rest.</p><ul><li><p>Water</p></li></ul></section>";
    await renderDocuments(consultationPath(consultation.id, "consultation:summary"));
    const editor = shownEditor();
    const pressEnterAfter = (text: string) =>
      act(async () => {
        let position = 0;
        editor.state.doc.descendants((node, at) => {
          if (node.isText && node.text === text) position = at + text.length;
        });
        editor.commands.setTextSelection(position);
        editor.view.dom.dispatchEvent(
          new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }),
        );
        await Promise.resolve();
      });
    await pressEnterAfter("Rest.");
    await pressEnterAfter("Water");
    expect(editor.getHTML()).toBe(
      "<section><h2>Plan</h2><p>Rest.<br></p><ul><li><p>Water</p></li><li><p></p></li></ul></section>",
    );
    // Outside a section Enter makes a new paragraph.
    await act(async () => {
      editor.commands.setContent("<p>Alone</p>", { emitUpdate: false });
      await Promise.resolve();
    });
    await pressEnterAfter("Alone");
    expect(editor.getHTML()).toBe("<p>Alone</p><p></p>");
    expect(ArtifactType.CONSULTATION_SUMMARY).toBe("consultation:summary");
  });
});
