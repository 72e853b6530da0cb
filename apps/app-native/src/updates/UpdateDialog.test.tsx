import { Theme } from "@radix-ui/themes";
import { MotionGlobalConfig } from "motion/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, getByText, render, step } from "../kit/testing/render";
import { monitoring } from "../monitoring";
import { platform } from "../platform";
import { authStore, type TokenRecord } from "../session";
import { bindFakePlatform } from "../session/testing/fakes";
import { ReleaseNotes, UpdateDialog } from "./UpdateDialog";
import { manualDownloadUrl, updaterStore, updaterStoreHandle } from "./updaterStore";

MotionGlobalConfig.skipAnimations = true;

let events: string[];
let install: { resolve: () => void; reject: (reason: unknown) => void }[];
const updater = {
  checkForUpdate: vi.fn(() => Promise.reject(new Error("No updates available"))),
  installUpdate: vi.fn(
    () => new Promise<void>((resolve, reject) => void install.push({ resolve, reject })),
  ),
  relaunch: vi.fn(() => Promise.resolve()),
};

beforeAll(() => updaterStoreHandle.dispose());

beforeEach(() => {
  events = [];
  install = [];
  vi.spyOn(monitoring, "sendEvent").mockImplementation((name) => void events.push(name));
  bindFakePlatform(platform);
  platform.bind("updater", updater);
  authStore.token = { access_token: "a1", expires_at: Date.now() + 3600_000 } as TokenRecord;
  Object.assign(updaterStore, {
    isCheckingForUpdate: false,
    isInstallingUpdate: false,
    hasInstalledUpdate: false,
    installUpdateError: null,
    update: { version: "1.4.0", body: "## New\n\n- Faster uploads" },
  });
});

afterEach(async () => {
  await cleanup();
  updaterStoreHandle.dispose(); // a reset starts a timer
  authStore.token = null;
  vi.restoreAllMocks();
  updater.installUpdate.mockClear();
  updater.checkForUpdate.mockClear();
});

const show = () =>
  render(
    <Theme>
      <UpdateDialog />
    </Theme>,
  );
const text = () => document.body.textContent ?? "";
const buttons = () => [...document.querySelectorAll("button")].map((b) => b.textContent?.trim());
const click = (label: string) => step(() => getByText(document.body, label, "button").click());
const dialog = () => document.querySelector("[role=alertdialog]");
const title = () =>
  document.getElementById(dialog()?.getAttribute("aria-labelledby") ?? "")?.textContent?.trim();
const escape = () =>
  step(() =>
    document.activeElement?.dispatchEvent(
      new KeyboardEvent("keydown", { key: "Escape", bubbles: true }),
    ),
  );

describe("UpdateDialog", () => {
  it("renders nothing without an offer or after a finished installation", async () => {
    updaterStore.update = null;
    const { container } = await show();
    expect(container.textContent).toBe("");
    await step(() => {
      updaterStore.update = { version: "1.4.0", body: null };
      updaterStore.hasInstalledUpdate = true;
    });
    expect(container.textContent).toBe("");
  });

  it("offers the release from the title bar's pill", async () => {
    await show();
    expect(buttons()).toEqual(["Update Available"]);
    await click("Update Available");
    expect(events).toEqual(["click-update"]);
    expect(dialog()).not.toBeNull();
    expect(title()).toBe("Update Available");
    const link = [...dialog()!.querySelectorAll("a")].find((a) =>
      a.textContent?.includes("Version"),
    )!;
    expect(link.textContent).toBe("Version 1.4.0 is available.");
    expect(link.querySelector("code")?.textContent).toBe("1.4.0");
    expect(link.getAttribute("href")).toBe(manualDownloadUrl);
    expect(link.getAttribute("target")).toBe("_blank");
    expect(text()).toContain("Update now to get the latest features and improvements.");

    await click("Maybe Later");
    expect(events).toEqual(["click-update", "click-update-later"]);
    expect(dialog()).toBeNull();
  });

  it("asks for confirmation; Cancel closes and the dialog opens again at the offer", async () => {
    await show();
    await click("Update Available");
    await click("Install & Restart");
    expect(dialog()).not.toBeNull();
    expect(text()).toContain(
      "You will lose any unsaved work. Please confirm you want to install now...",
    );
    await click("Cancel");
    expect(dialog()).toBeNull();
    await click("Update Available");
    expect(text()).not.toContain("You will lose any unsaved work");
    expect(buttons()).toContain("Install & Restart");
    expect(events).toEqual([
      "click-update",
      "click-update-install",
      "click-update-install-cancel",
      "click-update",
    ]);
    expect(updater.installUpdate).not.toHaveBeenCalled();
    // Outside an installation Escape closes it.
    await escape();
    expect(dialog()).toBeNull();
  });

  it("shows the installation, which cannot be dismissed, then its failure; Close resets", async () => {
    await show();
    await click("Update Available");
    await click("Install & Restart");
    await click("Yes, Install Now");
    expect(updater.installUpdate).toHaveBeenCalledWith("a1", "1.4.0");
    expect(title()).toBe("Installing Update…");
    expect(text()).toContain("MARVEK will restart automatically once the update is installed.");
    expect(dialog()!.querySelectorAll("button")).toHaveLength(0);
    expect(buttons()).toContain("Updating…");
    await escape();
    expect(dialog()).not.toBeNull();

    await step(() => install[0].reject("Could not fetch a valid release JSON from the remote"));
    expect(title()).toBe("Unable to Install Update");
    expect(text()).toContain(
      "There was a problem installing the update. Please try again later, or click here to download manually\u00a0",
    );
    expect(text()).not.toContain("Could not fetch"); // the host's text is not shown
    const manual = [...dialog()!.querySelectorAll("a")].find((a) =>
      a.textContent?.startsWith("click here"),
    )!;
    expect(manual.getAttribute("href")).toBe(manualDownloadUrl);
    expect(manual.getAttribute("target")).toBe("_blank");
    expect(buttons()).not.toContain("Update Available"); // no pill while the error stands

    await click("Try Again");
    expect(updater.installUpdate).toHaveBeenCalledTimes(2);
    expect(title()).toBe("Installing Update…");
    await step(() => install[1].reject("Update already installing"));

    await click("Close");
    expect(dialog()).toBeNull();
    expect(updaterStore.update).toBeNull();
    expect(updaterStore.installUpdateError).toBeNull();
    expect(updater.checkForUpdate).toHaveBeenCalledWith("a1");
    expect(text()).toBe("");
    expect(events).toEqual([
      "click-update",
      "click-update-install",
      "click-update-install-confirm",
      "click-update-install-retry",
    ]);
  });

  it("disappears when a sign-out clears the offer", async () => {
    await show();
    await step(() => (updaterStore.update = null));
    expect(text()).toBe("");
  });
});

describe("ReleaseNotes", () => {
  it("shows nothing without notes", async () => {
    for (const body of [null, ""]) {
      const { container } = await render(
        <Theme>
          <ReleaseNotes body={body} />
        </Theme>,
      );
      expect(container.textContent).toBe("");
      await cleanup();
    }
  });

  it("toggles sanitised Markdown and reports each toggle", async () => {
    const body =
      '**Faster** uploads <img src="x" onerror="alert(1)"> <script>alert(2)</script> [site](https://marvek.example/)';
    const { container } = await render(
      <Theme>
        <ReleaseNotes body={body} />
      </Theme>,
    );
    const toggle = getByText(container, "Release Notes", "[role=button]");
    expect(toggle.getAttribute("aria-expanded")).toBe("false");
    expect(container.querySelector("strong")).toBeNull();

    await step(() => toggle.click());
    expect(container.querySelector("strong")?.textContent).toBe("Faster");
    expect(container.querySelector("script")).toBeNull();
    expect(container.querySelector("[onerror]")).toBeNull();
    const link = container.querySelector<HTMLAnchorElement>("a[href='https://marvek.example/']")!;
    expect(link.getAttribute("target")).toBe("_blank");
    expect(
      container.querySelector(".rt-ScrollAreaRoot, [data-radix-scroll-area-viewport]"),
    ).not.toBeNull();

    await step(() => toggle.click());
    expect(container.querySelector("strong")).toBeNull();
    expect(events).toEqual(["click-release-notes-show", "click-release-notes-hide"]);
  });
});
