import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup } from "../../kit/testing/render";
import { easeInOutQuad } from "../../documents/testing";
import { userSettings, type UserTemplate } from "../../session";
import { deferredAnswer, type CloudRoute } from "../../session/testing/fakes";
import {
  bindDialogPlatform,
  click,
  fieldByPlaceholder,
  getByText,
  makeUser,
  openMenu,
  pageText,
  queryAllByText,
  renderDialog,
  search,
  selectedTab,
  settle,
  signInAs,
  typeInto,
  update,
  waitFor,
} from "../testing/dialogFixtures";
import { TemplatesDialog } from "./TemplatesDialog";
import { templatesStore, updateCreateTemplateInput } from "./templatesStore";

let platform: ReturnType<typeof bindDialogPlatform>;
/** Each user's templates, as the cloud service holds them. */
let held: Record<string, UserTemplate[]>;
let signedIn = "user-1";

const template = (id: string, name = `Template ${id}`): UserTemplate => ({
  id,
  name,
  type: "SUMMARY",
});

beforeEach(async () => {
  platform = bindDialogPlatform();
  held = { "user-1": [template("t-1", "Cardiology SOAP")], "user-2": [template("t-9", "Renal")] };
  platform.cloud.on("GET", "/v1/users/me/templates", () => ({
    body: { templates: held[signedIn] },
  }));
  signedIn = "user-1";
  await signInAs(makeUser("user-1"));
});

afterEach(async () => {
  vi.useRealTimers();
  await cleanup();
  await signInAs(null);
  updateCreateTemplateInput({ name: "", example: "" });
  templatesStore.deleteTemplateId = undefined;
  delete userSettings.summaryTemplateId;
});

const names = () =>
  [...document.querySelectorAll<HTMLElement>("[data-template]")].map(
    (row) => row.querySelector("td")!.textContent,
  );
const createButton = () => getByText("Create Template");

describe("TemplatesDialog tabs", () => {
  it.each([
    { query: "?dialog=templates&tab=create", tab: "Create", left: "?dialog=templates" },
    {
      query: "?dialog=templates&tab=usage",
      tab: "My Templates",
      left: "?dialog=templates&tab=usage",
    },
  ])("$query opens on $tab and leaves $left", async ({ query, tab, left }) => {
    await renderDialog("templates", TemplatesDialog, query);
    expect(selectedTab()).toBe(tab);
    expect(search()).toBe(left);
  });
});

describe("TemplateList", () => {
  it("loads the list once and shows each template with its type", async () => {
    await renderDialog("templates", TemplatesDialog, "?dialog=templates");
    await waitFor(() => expect(names()).toEqual(["Cardiology SOAP"]));
    expect(pageText()).toContain("Summary");
    await click(getByText("Close"));
    expect(search()).toBe("");
    await update(() => undefined);
    expect(platform.cloud.requestsTo("GET", "/v1/users/me/templates")).toHaveLength(1);
  });

  it("offers Create when the user has no templates", async () => {
    held["user-1"] = [];
    await renderDialog("templates", TemplatesDialog, "?dialog=templates");
    await waitFor(() => expect(pageText()).toContain("You don't have any personal templates."));
    await click(getByText("Create"));
    expect(selectedTab()).toBe("Create");
  });

  it("offers Retry when the list cannot be loaded", async () => {
    platform.cloud.on("GET", "/v1/users/me/templates", { status: 500, body: {} });
    await renderDialog("templates", TemplatesDialog, "?dialog=templates");
    await waitFor(() =>
      expect(pageText()).toContain("Sorry, there was a problem fetching the templates."),
    );
    platform.cloud.on("GET", "/v1/users/me/templates", { body: { templates: held["user-1"] } });
    await click(getByText("Retry"));
    await waitFor(() => expect(names()).toEqual(["Cardiology SOAP"]));
  });

  it.each([
    { case: "without a list", route: { body: { items: [] } } },
    { case: "204", route: { status: 204 } },
  ])("shows an answer $case as a failure and asks once", async ({ route }) => {
    platform.cloud.on("GET", "/v1/users/me/templates", route);
    await renderDialog("templates", TemplatesDialog, "?dialog=templates");
    await waitFor(() =>
      expect(pageText()).toContain("Sorry, there was a problem fetching the templates."),
    );
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(platform.cloud.requestsTo("GET", "/v1/users/me/templates")).toHaveLength(1);
  });

  it("shows the next user's own templates after a change of user", async () => {
    await renderDialog("templates", TemplatesDialog, "?dialog=templates");
    await waitFor(() => expect(names()).toEqual(["Cardiology SOAP"]));
    signedIn = "user-2";
    await signInAs(null);
    await signInAs(makeUser("user-2"));
    await waitFor(() => expect(names()).toEqual(["Renal"]));
  });
});

describe("creating a template", () => {
  it("is possible once name and example are given, and fills over the 30 s estimate", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    const answer = deferredAnswer();
    platform.cloud.on("POST", "/v1/users/me/templates", answer.route);
    await renderDialog("templates", TemplatesDialog, "?dialog=templates&tab=create");
    expect(createButton().disabled).toBe(true);
    await typeInto(fieldByPlaceholder("e.g. Cardiology SOAP Note Concise"), "Cardio short");
    expect(createButton().disabled).toBe(true);
    await typeInto(fieldByPlaceholder("Enter a clinical note here"), "History: chest pain.");
    expect(createButton().disabled).toBe(false);

    await click(createButton());
    const button = getByText("Creating Template...");
    expect(button.disabled).toBe(true);
    expect(fieldByPlaceholder<HTMLTextAreaElement>("Enter a clinical note here").disabled).toBe(
      true,
    );
    const fill = () =>
      Number(button.querySelector("[role=progressbar]")!.getAttribute("aria-valuenow"));
    await act(async () => {
      vi.advanceTimersByTime(15_000);
      await Promise.resolve();
    });
    // Half the estimate, eased: half the progress, shown as 95 % of it.
    expect(fill()).toBeCloseTo(47.5, 0);
    await act(async () => {
      vi.advanceTimersByTime(60_000);
      await Promise.resolve();
    });
    // Never full before the answer: at most 0.99 of the way, eased.
    expect(fill()).toBeCloseTo(95 * easeInOutQuad(0.99), 3);

    held["user-1"] = [...held["user-1"], template("t-2", "Cardio short")];
    answer.release({ status: 201, body: { template: template("t-2", "Cardio short") } });
    await waitFor(() => expect(selectedTab()).toBe("My Templates"));
    await waitFor(() => expect(names()).toEqual(["Cardiology SOAP", "Cardio shortNew"]));
    expect(templatesStore.createTemplateInput).toMatchObject({ name: "", example: "" });
  });

  it.each([
    {
      route: { status: 400, body: { message: "no headings" } } as CloudRoute,
      dialog:
        "Sorry, we weren't able to generate your template. Please ensure your example is a medical document",
    },
    {
      route: { status: 502, body: {} } as CloudRoute,
      dialog: "Something went wrong, please try again.",
    },
    {
      route: (() => {
        throw new Error("offline");
      }) as CloudRoute,
      dialog: null,
    },
  ])("after a failure shows Error. Retry? and the dialog $dialog", async ({ route, dialog }) => {
    platform.cloud.on("POST", "/v1/users/me/templates", route);
    await renderDialog("templates", TemplatesDialog, "?dialog=templates&tab=create");
    await typeInto(fieldByPlaceholder("e.g. Cardiology SOAP Note Concise"), "Mine");
    await typeInto(fieldByPlaceholder("Enter a clinical note here"), "hello");
    await click(createButton());
    await waitFor(() => getByText("Error. Retry?"));
    const alert = document.querySelector('[role="alertdialog"]');
    if (dialog === null) {
      expect(alert).toBeNull();
    } else {
      expect(alert?.textContent).toContain("Template extraction failed");
      expect(alert?.textContent).toContain(dialog);
      await click(getByText("Dismiss"));
      expect(document.querySelector('[role="alertdialog"]')).toBeNull();
    }
    expect(fieldByPlaceholder<HTMLTextAreaElement>("Enter a clinical note here").value).toBe(
      "hello",
    );
  });
});

describe("template actions", () => {
  const openActions = async () => {
    await waitFor(() => expect(names()).toEqual(["Cardiology SOAP"]));
    await openMenu(document.querySelector<HTMLElement>('[aria-label="Template actions"]')!);
  };

  it("makes a template the default, which the menu then shows", async () => {
    await renderDialog("templates", TemplatesDialog, "?dialog=templates");
    await openActions();
    await click(getByText("Make Default"));
    expect(userSettings.summaryTemplateId).toBe("t-1");
    await openActions();
    expect(getByText("Your Default").getAttribute("aria-disabled")).toBe("true");
  });

  it("deletes after confirmation and reloads the list", async () => {
    const answer = deferredAnswer();
    platform.cloud.on("DELETE", "/v1/users/me/templates/t-1", answer.route);
    await renderDialog("templates", TemplatesDialog, "?dialog=templates");
    await openActions();
    await click(getByText("Delete"));
    expect(pageText()).toContain(
      "Are you sure? You will no longer be able to use the Cardiology SOAP template.",
    );
    await click(getByText("Delete"));
    await waitFor(() => expect(pageText()).toContain("Deleting Template"));
    expect(pageText()).toContain("Please wait a moment…");

    held["user-1"] = [];
    answer.release({ status: 204 });
    await waitFor(() => expect(pageText()).toContain("You don't have any personal templates."));
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
  });

  it("after a failed deletion offers Retry, and Cancel leaves the template listed", async () => {
    platform.cloud.on("DELETE", "/v1/users/me/templates/t-1", { status: 500, body: {} });
    await renderDialog("templates", TemplatesDialog, "?dialog=templates");
    await openActions();
    await click(getByText("Delete"));
    await click(getByText("Delete"));
    await waitFor(() => expect(pageText()).toContain("Delete Failed"));
    expect(pageText()).toContain("Sorry, there was a problem deleting your template.");

    await click(getByText("Retry"));
    await waitFor(() => expect(pageText()).toContain("Delete Failed"));
    expect(platform.cloud.requestsTo("DELETE", "/v1/users/me/templates/t-1")).toHaveLength(2);

    await click(getByText("Cancel"));
    await settle();
    expect(document.querySelector('[role="alertdialog"]')).toBeNull();
    expect(names()).toEqual(["Cardiology SOAP"]);
  });
});

describe("TemplateHeadingsPopover", () => {
  it.each([
    { headings: [], rows: "4" },
    { headings: ["S", "O", "A", "P", "Plan", "Codes", "Follow-up"], rows: "5" },
    { headings: ["History", "Plan"], rows: "2" },
  ])("shows $headings.length headings in $rows rows, asking once", async ({ headings, rows }) => {
    platform.cloud.on("GET", "/v1/users/me/templates/t-1/draft-headings", { body: { headings } });
    await renderDialog("templates", TemplatesDialog, "?dialog=templates");
    await waitFor(() => expect(names()).toEqual(["Cardiology SOAP"]));
    const trigger = document.querySelector<HTMLElement>('[aria-label="Show the headings"]')!;
    for (let opening = 0; opening < 2; opening++) {
      await click(trigger);
      const area = await waitFor(() => {
        const found = document.querySelector<HTMLTextAreaElement>(
          "[data-headings] textarea, textarea[data-headings]",
        );
        if (!found) throw new Error("no headings yet");
        return found;
      });
      expect(area.getAttribute("rows")).toBe(rows);
      expect(area.value).toBe(headings.join("\n"));
      expect(pageText()).toContain("This is a custom template.");
      await click(queryAllByText("Done").at(-1)!);
    }
    expect(
      platform.cloud.requestsTo("GET", "/v1/users/me/templates/t-1/draft-headings"),
    ).toHaveLength(1);
  });
});
