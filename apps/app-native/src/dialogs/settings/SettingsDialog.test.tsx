import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup } from "../../kit/testing/render";
import { defaultUserSettings, startAccount, userSettings, userSettingsKey } from "../../session";
import {
  bindDialogPlatform,
  click,
  getByText,
  makeUser,
  pageText,
  recordEvents,
  renderDialog,
  search,
  selectTab,
  setFlags,
  signInAs,
  waitFor,
} from "../testing/dialogFixtures";
import { SettingsDialog } from "./SettingsDialog";

let platform: ReturnType<typeof bindDialogPlatform>;
let recorded: ReturnType<typeof recordEvents>;
let stopAccount: () => void;

const templates = (prefix: string) => ({
  body: {
    templates: [
      { id: `${prefix}-1`, name: `${prefix} standard`, isCustom: false },
      { id: `${prefix}-2`, name: `${prefix} mine`, isCustom: true },
    ],
  },
});

beforeEach(async () => {
  platform = bindDialogPlatform();
  platform.cloud.on("GET", "/v1/consultations/summary/templates", templates("summary"));
  platform.cloud.on("GET", "/v1/consultations/letter/templates", templates("letter"));
  recorded = recordEvents();
  setFlags({});
  // The page's account subscriptions: a user's settings load with the user and are saved on
  // every change.
  stopAccount = startAccount();
  await signInAs(makeUser());
});

afterEach(async () => {
  await cleanup();
  vi.restoreAllMocks();
  await signInAs(null);
  stopAccount();
  localStorage.clear();
});

const stored = () =>
  JSON.parse(localStorage.getItem(userSettingsKey("user-1")) ?? "null") as unknown;

/** Opens the kit's select (it opens on a pointer press) and picks an option by its text. */
async function choose(trigger: HTMLElement, option: string) {
  await act(async () => {
    trigger.dispatchEvent(
      new PointerEvent("pointerdown", { bubbles: true, button: 0, pointerType: "mouse" }),
    );
    await Promise.resolve();
  });
  const item = await waitFor(() => getByText(option, "[role=option]"));
  await act(async () => {
    item.dispatchEvent(new PointerEvent("pointerup", { bubbles: true, pointerType: "mouse" }));
    item.click();
    await Promise.resolve();
  });
}

describe("DefaultsTab", () => {
  it("shows the templates and saves a chosen default through the user's settings", async () => {
    await renderDialog("settings", SettingsDialog, "?dialog=settings");
    // The selects are made anew once the templates have loaded.
    const [summary, letter] = await waitFor(() => {
      const triggers = [...document.querySelectorAll<HTMLElement>('button[role="combobox"]')];
      expect(triggers.map((trigger) => trigger.textContent)).toEqual([
        "Select a style",
        "Select a style",
      ]);
      return triggers;
    });

    await choose(summary, "summary standard");
    await choose(letter, "letter standard");
    expect(userSettings).toMatchObject({
      summaryTemplateId: "summary-1",
      letterTemplateId: "letter-1",
    });
    expect(recorded.events).toEqual([
      { name: "change-default-summary-template", data: { templateId: "summary-1" } },
      { name: "change-default-letter-template", data: { templateId: "letter-1" } },
    ]);
    await waitFor(() =>
      expect(stored()).toEqual({
        __version__: 2,
        summaryTemplateId: "summary-1",
        letterTemplateId: "letter-1",
      }),
    );
    expect(summary.textContent).toBe("summary standard");
  });

  it.each([
    { flags: {}, coding: false, link: false },
    { flags: { "feature-medical-coding": true }, coding: true, link: false },
    { flags: { "feature-custom-templates": true }, coding: false, link: true },
  ])(
    "with $flags: Coding System $coding, Create your own $link",
    async ({ flags, coding, link }) => {
      setFlags(flags);
      await renderDialog("settings", SettingsDialog, "?dialog=settings");
      expect(pageText().includes("Coding system to use when generating consultation codes.")).toBe(
        coding,
      );
      expect(pageText().includes("Create your own")).toBe(link);
    },
  );

  it("chooses a coding system by its name", async () => {
    setFlags({ "feature-medical-coding": true });
    await renderDialog("settings", SettingsDialog, "?dialog=settings");
    const coding = await waitFor(() => getByText("Select a system", 'button[role="combobox"]'));
    await choose(coding, "SNOMED");
    expect(userSettings.codeSystemId).toBe("snomed-qof");
    expect(recorded.events).toEqual([
      { name: "change-default-code-system", data: { codingId: "snomed-qof" } },
    ]);
  });

  it("sends Create your own to the templates dialog's Create tab", async () => {
    setFlags({ "feature-custom-templates": true });
    await renderDialog("settings", SettingsDialog, "?dialog=settings&x=1");
    await click(getByText("Create your own", "a"));
    expect(recorded.names()).toEqual(["clicked-templates"]);
    expect(search()).toBe("?dialog=templates&x=1&tab=create");
  });
});

describe("AudioSettingsTab", () => {
  it("switches the native encoder in the user's settings", async () => {
    await renderDialog("settings", SettingsDialog, "?dialog=settings");
    await selectTab("Audio");
    const encoder = getByText("Use Native Encoder", "label").querySelector<HTMLElement>(
      '[role="switch"]',
    )!;
    expect(encoder.getAttribute("aria-checked")).toBe("false");
    await click(encoder);
    expect(userSettings.useNativeAudioEncoder).toBe(true);
    expect(encoder.getAttribute("aria-checked")).toBe("true");
    expect(recorded.events).toEqual([
      { name: "toggle-native-encoder", data: { useNativeAudioEncoder: true } },
    ]);
    await waitFor(() => expect(stored()).toEqual({ __version__: 2, useNativeAudioEncoder: true }));
    await click(encoder);
    expect(userSettings).toMatchObject(defaultUserSettings);
  });
});
