import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup } from "../../kit/testing/render";
import { userStore, type UserProfile } from "../../session";
import { deferredAnswer } from "../../session/testing/fakes";
import {
  bindDialogPlatform,
  click,
  fieldByPlaceholder,
  getByText,
  makeUser,
  navigateTo,
  openMenu,
  queryAllByText,
  renderDialog,
  search,
  selectTab,
  selectedTab,
  settle,
  sheet,
  signInAs,
  typeInto,
  waitFor,
} from "../testing/dialogFixtures";
import { ProfileDialog } from "./ProfileDialog";
import { profileDraftStore } from "./profileDraft";

let platform: ReturnType<typeof bindDialogPlatform>;

beforeEach(async () => {
  platform = bindDialogPlatform();
  platform.cloud.on("GET", "/v1/specialities", {
    body: {
      specialities: [
        { id: "sp-1", name: "Cardiology" },
        { id: "sp-2", name: "Neurology" },
      ],
    },
  });
  await signInAs(makeUser());
});

afterEach(async () => {
  await cleanup();
  await signInAs(null);
});

const saveButton = () => queryAllByText("Save & Close")[0];

describe("ProfileDialog", () => {
  it("edits the draft, saves it and closes; the draft then follows the saved record", async () => {
    platform.cloud.on("PATCH", "/v1/users/me", (request) => ({
      body: { user: { profile: (request.body as { profile: UserProfile }).profile } },
    }));
    await renderDialog("profile", ProfileDialog, "?dialog=profile");
    expect(sheet("profile")).not.toBeNull();
    expect(selectedTab()).toBe("Personal");
    expect(fieldByPlaceholder<HTMLInputElement>("Enter your first name(s)").value).toBe("Ann");
    expect(saveButton().disabled).toBe(true);

    await typeInto(fieldByPlaceholder("Enter your first name(s)"), "Annabel");
    expect(saveButton().disabled).toBe(false);
    await click(saveButton());

    await waitFor(() => expect(search()).toBe(""));
    expect(platform.cloud.requestsTo("PATCH", "/v1/users/me")).toHaveLength(1);
    expect(userStore.user?.profile.firstName).toBe("Annabel");
    expect(profileDraftStore).toMatchObject({
      hasChanged: false,
      profile: { firstName: "Annabel" },
    });
  });

  it("typing a value and deleting it again leaves Save & Close disabled", async () => {
    await renderDialog("profile", ProfileDialog, "?dialog=profile");
    await typeInto(fieldByPlaceholder("e.g. Dr, Ms, Mr"), "Dr.");
    expect(saveButton().disabled).toBe(false);
    await typeInto(fieldByPlaceholder("e.g. Dr, Ms, Mr"), "Dr");
    expect(saveButton().disabled).toBe(true);
  });

  it("shows Saving… while the save runs and Retry? after it fails, staying open", async () => {
    const answer = deferredAnswer();
    platform.cloud.on("PATCH", "/v1/users/me", answer.route);
    await renderDialog("profile", ProfileDialog, "?dialog=profile");
    await typeInto(fieldByPlaceholder("Enter your last name"), "Lee-Smith");
    await click(saveButton());
    expect(getByText("Saving…").disabled).toBe(true);

    answer.release({ status: 500, body: { message: "down" } });
    const retry = await waitFor(() => getByText("Retry?"));
    expect(search()).toBe("?dialog=profile");
    expect(fieldByPlaceholder<HTMLInputElement>("Enter your last name").value).toBe("Lee-Smith");

    platform.cloud.on("PATCH", "/v1/users/me", {
      body: { user: { profile: { ...makeUser().profile, lastName: "Lee-Smith" } } },
    });
    await click(retry);
    await waitFor(() => expect(search()).toBe(""));
  });

  it("discards the edits when cancelled and when the profile is reloaded while open", async () => {
    await renderDialog("profile", ProfileDialog, "?dialog=profile");
    await typeInto(fieldByPlaceholder("Enter your first name(s)"), "Edited");
    await signInAs(makeUser("user-1", { firstName: "Reloaded" }));
    expect(fieldByPlaceholder<HTMLInputElement>("Enter your first name(s)").value).toBe("Reloaded");

    await typeInto(fieldByPlaceholder("Enter your first name(s)"), "Edited again");
    await click(getByText("Cancel"));
    expect(search()).toBe("");
    expect(profileDraftStore.profile.firstName).toBe("Reloaded");
  });

  it("keeps its tab while closed and takes a tab named in the query", async () => {
    await renderDialog("profile", ProfileDialog, "?dialog=profile&tab=signature");
    expect(selectedTab()).toBe("Signature");
    expect(search()).toBe("?dialog=profile");

    await selectTab("Professional");
    await click(getByText("Cancel"));
    await navigateTo("?dialog=profile&tab=nonsense");
    expect(selectedTab()).toBe("Professional");
    expect(search()).toBe("?dialog=profile&tab=nonsense");
  });

  it("generates the signature from the fields", async () => {
    await signInAs(makeUser("user-1", { credentials: "MBBS", site: "North Clinic" }));
    await renderDialog("profile", ProfileDialog, "?dialog=profile&tab=signature");
    await click(getByText("Auto generate"));
    expect(fieldByPlaceholder<HTMLTextAreaElement>("Enter your signature").value).toBe(
      "Dr Ann Lee, MBBS\nNorth Clinic",
    );
  });
});

describe("SpecialitiesPicker", () => {
  it("adds a chosen speciality, which the menu then shows disabled with a check", async () => {
    await renderDialog("profile", ProfileDialog, "?dialog=profile&tab=professional");
    await openMenu(getByText("Select Specialism"));
    const item = await waitFor(() => getByText("Cardiology"));
    await click(item);
    expect(profileDraftStore.profile.specialities).toEqual([{ id: "sp-1", name: "Cardiology" }]);

    await openMenu(getByText("Add Another"));
    const chosen = await waitFor(() => getByText("Cardiology", "[role=menuitem]"));
    expect(chosen.getAttribute("aria-disabled")).toBe("true");
    expect(chosen.querySelector("svg")).not.toBeNull();
    expect(getByText("Neurology", "[role=menuitem]").getAttribute("aria-disabled")).toBeNull();
  });

  it("offers another try when the specialities cannot be loaded", async () => {
    platform.cloud.on("GET", "/v1/specialities", { status: 500, body: {} });
    await renderDialog("profile", ProfileDialog, "?dialog=profile&tab=professional");
    await openMenu(getByText("Select Specialism"));
    await waitFor(() => getByText("Error loading specialisms", "p"));
    platform.cloud.on("GET", "/v1/specialities", {
      body: { specialities: [{ id: "sp-9", name: "Dermatology" }] },
    });
    await click(getByText("Try again"));
    await waitFor(() => getByText("Dermatology"));
    await settle();
  });
});
