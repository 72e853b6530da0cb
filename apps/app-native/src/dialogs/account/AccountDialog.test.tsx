import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup } from "../../kit/testing/render";
import { stopSubscriptionPolling, userStore, type Subscription } from "../../session";
import {
  bindDialogPlatform,
  click,
  getByText,
  pageText,
  queryAllByText,
  recordEvents,
  renderDialog,
  search,
  selectedTab,
  setFlags,
  tabLabels,
  update,
} from "../testing/dialogFixtures";
import { AccountDialog } from "./AccountDialog";

const plan = (limits: Subscription["limits"], upgrade?: Subscription["upgrade"]): Subscription => ({
  plan: { type: "free", name: "Free", description: "For trying things out" },
  ...(upgrade && { upgrade }),
  limits,
});

let recorded: ReturnType<typeof recordEvents>;

beforeEach(() => {
  bindDialogPlatform();
  recorded = recordEvents();
  setFlags({ "feature-account-usage": true });
});

afterEach(async () => {
  await cleanup();
  stopSubscriptionPolling();
  vi.restoreAllMocks();
  userStore.subscription = undefined;
  userStore.usage = undefined;
});

describe("AccountDialog tabs", () => {
  it.each([
    { query: "?dialog=account&tab=usage", tab: "Usage", left: "?dialog=account" },
    {
      query: "?dialog=account&tab=billing",
      tab: "Subscription",
      left: "?dialog=account&tab=billing",
    },
    { query: "?dialog=account", tab: "Subscription", left: "?dialog=account" },
  ])("$query opens on $tab and leaves $left", async ({ query, tab, left }) => {
    await renderDialog("account", AccountDialog, query);
    expect(selectedTab()).toBe(tab);
    expect(search()).toBe(left);
  });

  it("has no Usage tab with the usage flag off, and shows nothing when a link picks it", async () => {
    setFlags({});
    userStore.subscription = plan([{ key: "consultations", name: "Consultations", limit: 10 }]);
    userStore.usage = { consultations: 3, endDate: "2026-04-01" };
    await renderDialog("account", AccountDialog, "?dialog=account&tab=usage");
    expect(tabLabels()).toEqual(["Subscription"]);
    expect(pageText()).not.toContain("Current Usage");
    expect(pageText()).not.toContain("Current Subscription");
  });
});

describe("UsageTab", () => {
  const bars = () =>
    [...document.querySelectorAll<HTMLElement>("[data-usage]")].map((card) => {
      const bar = card.querySelector<HTMLElement>("[role=progressbar]")!;
      return {
        key: card.dataset.usage,
        text: card.querySelector("h1, h2, h3, h4")!.nextElementSibling!.textContent,
        color: bar.dataset.accentColor,
        state: bar.dataset.state,
        value: bar.getAttribute("aria-valuenow"),
      };
    });

  it("draws one bar per limit in the plan's order, coloured by how much is used", async () => {
    userStore.subscription = plan([
      { key: "a", name: "A", limit: 100 },
      { key: "b", name: "B", limit: 100 },
      { key: "c", name: "C", limit: 100 },
      { key: "d", name: "D", limit: 100 },
      { key: "e", name: "E" },
      { key: "missing", name: "Missing", limit: 5 },
      { key: "text", name: "Text", limit: 5 },
    ]);
    userStore.usage = {
      a: 95,
      b: 85,
      c: 84,
      d: 130,
      e: 7,
      text: "n/a",
      endDate: "2026-04-01",
    };
    await renderDialog("account", AccountDialog, "?dialog=account&tab=usage");
    expect(bars()).toEqual([
      { key: "a", text: "95 / 100", color: "red", state: "loading", value: "95" },
      { key: "b", text: "85 / 100", color: "orange", state: "loading", value: "85" },
      { key: "c", text: "84 / 100", color: "blue", state: "loading", value: "84" },
      { key: "d", text: "130 / 100", color: "red", state: "complete", value: "100" },
      { key: "e", text: "7 / ∞", color: "green", state: "indeterminate", value: null },
    ]);
    expect(pageText()).toContain(
      `Usage will reset on ${new Date("2026-04-01").toLocaleDateString()}`,
    );
  });

  it("celebrates a plan without limits instead of naming the reset date", async () => {
    userStore.subscription = plan([{ key: "a", name: "A" }]);
    userStore.usage = { a: 1, endDate: "2026-04-01" };
    await renderDialog("account", AccountDialog, "?dialog=account&tab=usage");
    expect(pageText()).toContain("Your current plan does not have any usage limits!");
    expect(document.querySelector('[role=img][aria-label="party"]')?.textContent).toBe("🎉");
    expect(pageText()).not.toContain("Usage will reset on");
  });

  it("shows nothing until both the plan and the usage are known", async () => {
    userStore.subscription = plan([{ key: "a", name: "A", limit: 3 }]);
    await renderDialog("account", AccountDialog, "?dialog=account&tab=usage");
    expect(pageText()).not.toContain("Current Usage");
  });
});

describe("SubscriptionTab", () => {
  it("opens the upgrade, then waits for it until told to stop", async () => {
    userStore.subscription = plan([], {
      name: "Pro",
      description: "More of everything",
      url: "http://localhost:6060/site/upgrade",
    });
    await renderDialog("account", AccountDialog, "?dialog=account");
    expect(pageText()).toContain("FreeFor trying things out");
    const upgrade = getByText("Upgrade to Pro", "a");
    expect(upgrade.getAttribute("href")).toBe("http://localhost:6060/site/upgrade");
    expect(upgrade.getAttribute("target")).toBe("_blank");

    await click(upgrade);
    expect(recorded.names()).toEqual(["clicked-upgrade-plan"]);
    expect(userStore.isPollingSubscription).toBe(true);
    expect(getByText("Waiting for upgrade").disabled).toBe(true);
    expect(queryAllByText("Upgrade to Pro", "a")).toHaveLength(0);

    await click(
      document.querySelector<HTMLElement>('[aria-label="Stop waiting for the upgrade"]')!,
    );
    expect(userStore.isPollingSubscription).toBe(false);
    expect(queryAllByText("Upgrade to Pro", "a")).toHaveLength(1);
  });

  it("refreshes the plan, disabled while it is fetched", async () => {
    const platform = bindDialogPlatform();
    platform.cloud.on("GET", "/v1/users/me/plan", { body: plan([]) });
    await renderDialog("account", AccountDialog, "?dialog=account");
    expect(pageText()).not.toContain("For trying things out");
    await update(() => getByText("Refresh").click());
    await update(() => undefined);
    expect(platform.cloud.requestsTo("GET", "/v1/users/me/plan")).toHaveLength(1);
    expect(pageText()).toContain("For trying things out");
    expect(getByText("Refresh").disabled).toBe(false);
  });
});
