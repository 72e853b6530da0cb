import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { chatStore } from "../../assistant";
import { audioStorage } from "../../audio";
import type { Consultation } from "../../documents";
import { createFakeRecorderFactory, setRecorderFactory } from "../../documents/testing";
import { cleanup } from "../../kit/testing/render";
import { authStore, defaultFeatureFlags, featureFlagStore, userStore } from "../../session";
import {
  bindDialogPlatform,
  click,
  makeUser,
  pageText,
  renderDialog,
  search,
  selectTab,
  update,
  waitFor,
} from "../testing/dialogFixtures";
import { createConsultationFromRecording, DeveloperDialog } from "./DeveloperDialog";
import { formatDuration, formatRecordingDate } from "./formatters";

describe("formatters", () => {
  it.each([
    [61 * 60_000 + 5_000, "1:01:05"],
    [59_000, "00:59"],
    [59 * 60_000 + 59_999, "59:59"],
    [3_600_000, "1:00:00"],
    [12 * 3_600_000 + 1_000, "12:00:01"],
  ])("formatDuration(%d) is %s", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    [new Date(2026, 2, 2, 21, 5), "Mon 2 Mar, 9:05pm"],
    [new Date(2026, 11, 17, 0, 30), "Thu 17 Dec, 12:30am"],
    [new Date(2026, 11, 17, 12, 0), "Thu 17 Dec, 12:00pm"],
  ])("formatRecordingDate(%s) is %s", (date, text) => {
    expect(formatRecordingDate(date)).toBe(text);
  });
});

/** Signs in as `id` of the makers' own organisation (or of `organization`), or signs out. */
function signInAs(id: string | null, organization = "daroveri") {
  userStore.user = id
    ? { ...makeUser(id), organization: { name: organization, displayName: "" } }
    : null;
  audioStorage.setOwner(id ?? undefined);
}

/** Stores a recording (optionally without a duration); a later one is stored later. */
const recording = async (durationMs?: number) => {
  await new Promise((resolve) => setTimeout(resolve, 5));
  const id = await audioStorage.insert(new Blob(["mp3"], { type: "audio/mpeg" }), {
    ...(durationMs !== undefined && { durationMs }),
  } as { durationMs: number });
  const entry = await audioStorage.get(id);
  return { id, date: formatRecordingDate(entry!.createdAt) };
};

const rows = () =>
  [...document.querySelectorAll<HTMLElement>("[data-recording]")].map((row) =>
    [...row.querySelectorAll("td")].slice(0, 2).map((cell) => cell.textContent),
  );

describe("DeveloperDialog", () => {
  beforeEach(async () => {
    bindDialogPlatform();
    setRecorderFactory(createFakeRecorderFactory().factory);
    chatStore.messages = [];
    signInAs("dev-1");
    await audioStorage.clear();
  });

  afterEach(async () => {
    await cleanup();
    setRecorderFactory(undefined);
    chatStore.messages = [];
    await audioStorage.clear();
    authStore.token = null;
    signInAs(null);
    featureFlagStore.featureFlags = { ...defaultFeatureFlags };
  });

  it("opens only for internal users, also through its address", async () => {
    signInAs("user-1", "clinic");
    await renderDialog("developer", DeveloperDialog, "?dialog=developer");
    expect(pageText()).not.toContain("Recent Recordings");
    await update(() => signInAs("dev-1"));
    await waitFor(() => expect(pageText()).toContain("Recent Recordings"));
  });

  it("lists the signed-in user's own recordings only, anew when the user changes", async () => {
    const mine = await recording(1_000);
    signInAs("dev-2");
    const theirs = await recording(2_000);
    // Made while nobody was signed in: listed for no one.
    audioStorage.setOwner(undefined);
    await audioStorage.insert(new Blob(["x"]), { durationMs: 3_000 });
    audioStorage.setOwner("dev-2");
    await renderDialog("developer", DeveloperDialog, "?dialog=developer");
    await waitFor(() => expect(rows()).toEqual([[theirs.date, "00:02"]]));
    await update(() => signInAs("dev-1"));
    await waitFor(() => expect(rows()).toEqual([[mine.date, "00:01"]]));
    // And a recording of another user cannot be turned into a consultation.
    expect(await createConsultationFromRecording(theirs.id)).toBe(false);
  });

  it("says so when there are no recordings", async () => {
    await renderDialog("developer", DeveloperDialog, "?dialog=developer");
    await waitFor(() =>
      expect(pageText()).toContain("No recent recordings. Record a consultation to see it here."),
    );
  });

  it("lists recordings newest first and turns one into a consultation in the chat", async () => {
    const older = await recording(59_000);
    const newer = await recording();
    await renderDialog("developer", DeveloperDialog, "?dialog=developer");
    await waitFor(() =>
      expect(rows()).toEqual([
        [newer.date, "--"],
        [older.date, "00:59"],
      ]),
    );

    await click(document.querySelector<HTMLElement>(`[data-recording="${older.id}"] button`)!);
    await waitFor(() => expect(search()).toBe(""));
    const created = chatStore.messages.filter((m) => m.text?.startsWith("Creating a consultation"));
    expect(created).toHaveLength(1);
    const [message] = created;
    expect(message.text).toBe(`Creating a consultation using recording from: **${older.date}**`);
    const attachment = message.attachments![0] as {
      type: string;
      args: { consultation: Consultation };
    };
    expect(attachment.type).toBe("consultation");
    expect(attachment.args.consultation.recorder.audioFileId).toBe(older.id);
  });

  it("does nothing for a recording pruned since the list was shown", async () => {
    const { id: gone } = await recording(1_000);
    await renderDialog("developer", DeveloperDialog, "?dialog=developer");
    const button = await waitFor(() => {
      const found = document.querySelector<HTMLElement>(`[data-recording="${gone}"] button`);
      if (!found) throw new Error("not listed yet");
      return found;
    });
    await audioStorage.delete(gone);
    await click(button);
    await update(() => undefined);
    expect(chatStore.messages.some((m) => m.text?.startsWith("Creating a consultation"))).toBe(
      false,
    );
    expect(search()).toBe("?dialog=developer");
  });

  it("shows the access token masked, never the token itself", async () => {
    authStore.token = {
      access_token: "secret-token",
      token_type: "Bearer",
      scope: "openid",
      expires_at: Date.now() + 3_600_000,
    };
    await renderDialog("developer", DeveloperDialog, "?dialog=developer");
    await selectTab("Tools");
    const field = document.querySelector<HTMLInputElement>('[placeholder="Access Token"]')!;
    expect(field.readOnly).toBe(true);
    expect(field.value).toHaveLength("secret-token".length);
    expect(field.value).not.toMatch(/[a-z]/);
    expect(document.body.innerHTML).not.toContain("secret-token");
  });

  it("lists every flag of the map, unknown ones included, as switches that do not move", async () => {
    featureFlagStore.featureFlags = { ...defaultFeatureFlags, "feature-new-thing": true };
    await renderDialog("developer", DeveloperDialog, "?dialog=developer");
    await selectTab("Feature Flags");
    const switches = [...document.querySelectorAll<HTMLElement>("[data-flag]")].map((row) => [
      row.dataset.flag,
      row.querySelector('[role="switch"]')!.getAttribute("aria-checked"),
    ]);
    expect(switches).toEqual(
      Object.entries({ ...defaultFeatureFlags, "feature-new-thing": true }).map(([key, on]) => [
        key,
        String(on),
      ]),
    );
    const local = document.querySelector<HTMLElement>(
      '[data-flag="feature-local-storage"] [role="switch"]',
    )!;
    await click(local);
    expect(local.getAttribute("aria-checked")).toBe("false");
    expect(featureFlagStore.featureFlags["feature-local-storage"]).toBe(false);
  });
});
