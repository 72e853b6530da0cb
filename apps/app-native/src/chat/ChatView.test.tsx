import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { chatStore, type ChatAttachment, type ChatMessage } from "../assistant";
import { bindCardPlatform, current, renderCard } from "../cards/testing/cardFixtures";
import { getByText, openMenu, queryAllByText, settle } from "../kit/testing/interactions";
import { recordEvents } from "../monitoring/testing/recordEvents";
import { setRecorderFactory } from "../documents/testing";
import { cleanup } from "../kit/testing/render";
import { createFakeRecorder } from "../cards/testing/cardFixtures";
import { AttachmentCard } from "./AttachmentCard";
import { ChatView } from "./ChatView";
import { chatMenuItems } from "./ChatMenu";
import { MessageList } from "./MessageList";
import { quickReplyPauseMs } from "./QuickReplies";

let recorded: ReturnType<typeof recordEvents>;

beforeEach(() => {
  bindCardPlatform();
  setRecorderFactory(createFakeRecorder);
  recorded = recordEvents();
  chatStore.messages = [];
});

afterEach(async () => {
  vi.useRealTimers();
  await cleanup();
  vi.restoreAllMocks();
  setRecorderFactory(undefined);
  chatStore.messages = [];
});

const userTexts = () =>
  chatStore.messages.filter((message) => message.isUserMessage).map((message) => message.text);

const bot = (id: string, timestamp: number, text?: string): ChatMessage => ({
  id,
  timestamp,
  ...(text !== undefined && { text }),
});

describe("MessageList", () => {
  it("puts a time label before each message more than 5 s after the last label", async () => {
    const t0 = new Date().setHours(9, 0, 0, 0);
    const messages: ChatMessage[] = [
      bot("a", t0, "first"),
      // The user's requests show nothing but count for the labels.
      { id: "u", timestamp: t0 + 4_000, isUserMessage: true, text: "Consultation" },
      bot("b", t0 + 10_000, "second"),
      bot("c", t0 + 12_000, "third"),
    ];
    const { container } = await renderCard(<MessageList messages={messages} />);
    const entries = [...container.querySelectorAll("time, [data-message-id]")].map((element) =>
      element.tagName === "TIME" ? "time" : element.textContent,
    );
    expect(entries).toEqual(["time", "first", "time", "second", "third"]);
    expect(container.textContent).not.toContain("Consultation");
  });
});

describe("assistant texts", () => {
  it("renders Markdown with the inline HTML it allows, and nothing else", async () => {
    const text =
      '**Check Your WiFi Connection**<br/><small style="display:inline-block">Ensure <i>it</i></small>' +
      '<img src="x" onerror="alert(1)"><script>alert(2)</script><small style="position:fixed">s</small>';
    const { container } = await renderCard(<MessageList messages={[bot("a", 0, text)]} />);
    const bubble = container.querySelector("[data-message-id=a]")!;
    expect(bubble.querySelector("strong")?.textContent).toBe("Check Your WiFi Connection");
    expect(bubble.querySelector("br")).not.toBeNull();
    expect(bubble.querySelector("small")?.style.display).toBe("inline-block");
    expect(bubble.querySelector("i")?.textContent).toBe("it");
    expect(bubble.querySelector("img, script, [onerror]")).toBeNull();
    expect(bubble.querySelectorAll("small")[1]?.hasAttribute("style")).toBe(false);
  });

  it("opens ?dialog= links in place and product pages in a new window", async () => {
    const text =
      'Visit <a href="?dialog=account&tab=subscription">Your Account</a> or ' +
      '<a href="https://site.example/faqs/" target="_blank">FAQs</a>.';
    await renderCard(<MessageList messages={[bot("a", 0, text)]} />, "/chat");
    const external = getByText("FAQs", "a");
    expect(external.getAttribute("target")).toBe("_blank");
    expect(external.getAttribute("rel")).toBe("noreferrer");

    await act(async () => {
      getByText("Your Account", "a").click();
      await Promise.resolve();
    });
    expect(current.location).toMatchObject({
      pathname: "/chat",
      search: "?dialog=account&tab=subscription",
    });
  });

  it("raises an error for an attachment of an unknown type", () => {
    const attachment = { type: "poll", args: {} } as unknown as ChatAttachment;
    expect(() => AttachmentCard(attachment)).toThrow("Unexpected object: poll");
  });
});

describe("ChatView", () => {
  it.each(chatMenuItems.map((item) => [item.label, item.message]))(
    "menu item %j sends %j",
    async (label, message) => {
      await renderCard(<ChatView />);
      await openMenu(document.querySelector<HTMLElement>("[aria-label=Menu]")!);
      await act(async () => {
        getByText(label).click();
        await Promise.resolve();
      });
      expect(userTexts()).toEqual([message]);
    },
  );

  it("offers the menu items in order, the upgrade one with its emoji selectors", async () => {
    await renderCard(<ChatView />);
    await openMenu(document.querySelector<HTMLElement>("[aria-label=Menu]")!);
    const items = [...document.querySelectorAll("[role=menuitem]")].map((item) => item.textContent);
    expect(items).toEqual([
      "Custom templates",
      "Upgrade plan\u{FE0F} \u{26A1}\u{FE0F}",
      "Give feedback",
      "Get help",
    ]);
  });

  it("rests both quick replies for 2000 ms after one is used", async () => {
    await renderCard(<ChatView />);
    vi.useFakeTimers();
    const replies = () => ["Consultation", "Dictation"].map((text) => getByText(text));
    expect(replies().map((button) => button.disabled)).toEqual([false, false]);

    act(() => getByText("Consultation").click());
    expect(replies().map((button) => button.disabled)).toEqual([true, true]);
    act(() => getByText("Dictation").click());
    act(() => {
      vi.advanceTimersByTime(quickReplyPauseMs - 1);
    });
    expect(replies().map((button) => button.disabled)).toEqual([true, true]);
    act(() => {
      vi.advanceTimersByTime(1);
    });
    expect(replies().map((button) => button.disabled)).toEqual([false, false]);

    act(() => getByText("Dictation").click());
    vi.useRealTimers();
    await settle(); // the assistant's answers
    expect(userTexts()).toEqual(["Consultation", "Dictation"]);
    expect(recorded.events.filter((event) => event.name === "quick-reply")).toEqual([
      { name: "quick-reply", data: { action: "Consultation" } },
      { name: "quick-reply", data: { action: "Dictation" } },
    ]);
  });

  it("shows the drop zone while something is dragged over it", async () => {
    const { container } = await renderCard(<ChatView />);
    const screen = container.querySelector<HTMLElement>("[data-screen=ChatView]")!;
    const prompt = "Drop an audio file here to create a consultation.";
    const fire = async (type: string, target: EventTarget = screen) => {
      await act(async () => {
        target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true }));
        await Promise.resolve();
      });
      await settle();
    };

    expect(screen.textContent).not.toContain(prompt);
    await fire("dragover");
    expect(screen.textContent).toContain(prompt);
    // Moving onto the zone's own elements is no leaving.
    await act(async () => {
      screen.querySelector("[data-message-id], button")!.dispatchEvent(
        new DragEvent("dragleave", {
          bubbles: true,
          relatedTarget: screen.querySelector("[data-testid=drop-zone]"),
        }),
      );
      await Promise.resolve();
    });
    expect(screen.textContent).toContain(prompt);
    await fire("dragleave");
    expect(queryAllByText(prompt, "*")).toEqual([]);

    await fire("dragover");
    await fire("drop");
    expect(queryAllByText(prompt, "*")).toEqual([]);
    await settle();
    expect(chatStore.messages.map((message) => message.text)).toEqual([
      "Sorry, I don't know how to use that file.",
    ]);
  });
});
