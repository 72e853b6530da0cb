import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { HttpError, platform } from "../../platform";
import { userStore, type UserProfile } from "../../session";
import { bindFakePlatform } from "../../session/testing/fakes";
import {
  addSpeciality,
  emptyProfile,
  generateSignature,
  profileDraftStore,
  removeSpecialityById,
  reset,
  save,
  setFirstName,
  signatureOf,
} from "./profileDraft";
import { makeUser } from "../testing/dialogFixtures";

let fakes: ReturnType<typeof bindFakePlatform>;
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(async () => {
  fakes = bindFakePlatform(platform);
  userStore.user = makeUser();
  await tick();
});

afterEach(() => {
  userStore.user = null;
});

const cardiology = { id: "sp-1", name: "Cardiology" };
const neurology = { id: "sp-2", name: "Neurology" };

describe("signatureOf", () => {
  it.each<[string, Partial<UserProfile>, string]>([
    [
      "every field",
      {
        title: "Dr",
        firstName: "Ann",
        lastName: "Lee",
        credentials: "MBBS",
        specialities: [cardiology, neurology],
        site: "North Clinic",
      },
      "Dr Ann Lee, MBBS\nCardiology, Neurology\nNorth Clinic",
    ],
    ["a first name alone", { firstName: "Ann" }, "Ann"],
    ["credentials alone, without a comma", { credentials: "MD" }, "MD"],
    ["specialities alone", { specialities: [cardiology, neurology] }, "Cardiology, Neurology"],
    ["a last name and the site", { lastName: "Lee", site: "East" }, "Lee\nEast"],
    ["nothing", {}, ""],
  ])("%s", (_, profile, signature) => {
    expect(signatureOf({ ...emptyProfile(), ...profile })).toBe(signature);
  });

  it("replaces the signature, emptying it when every field is empty", () => {
    userStore.user = makeUser("user-1", { title: "", firstName: "", lastName: "" });
    reset();
    profileDraftStore.profile.signature = "old";
    generateSignature();
    expect(profileDraftStore.profile.signature).toBe("");
  });
});

describe("the draft", () => {
  it("adds a speciality once and removes it by id", () => {
    addSpeciality(cardiology);
    addSpeciality({ ...cardiology, name: "Cardiology again" });
    addSpeciality(neurology);
    expect(profileDraftStore.profile.specialities).toEqual([cardiology, neurology]);
    removeSpecialityById("sp-1");
    removeSpecialityById("missing");
    expect(profileDraftStore.profile.specialities).toEqual([neurology]);
  });

  it("has changed only while it differs from the user's profile", () => {
    expect(profileDraftStore.hasChanged).toBe(false);
    setFirstName("Annabel");
    expect(profileDraftStore.hasChanged).toBe(true);
    setFirstName("Ann");
    expect(profileDraftStore.hasChanged).toBe(false);
    addSpeciality(cardiology);
    expect(profileDraftStore.hasChanged).toBe(true);
    removeSpecialityById(cardiology.id);
    expect(profileDraftStore.hasChanged).toBe(false);
  });

  it("is reset when the user record is replaced, keeping keys it does not edit", async () => {
    setFirstName("Edited");
    userStore.user = makeUser("user-1", { firstName: "Reloaded", imageUrl: "http://a/b.png" });
    await tick();
    expect(profileDraftStore.profile).toMatchObject({
      firstName: "Reloaded",
      imageUrl: "http://a/b.png",
    });
    expect(profileDraftStore.hasChanged).toBe(false);
    // A copy: editing the draft leaves the user record alone.
    setFirstName("Edited");
    expect(userStore.user.profile.firstName).toBe("Reloaded");
  });

  it("becomes the empty profile on sign-out", async () => {
    userStore.user = null;
    await tick();
    expect(profileDraftStore.profile).toEqual(emptyProfile());
  });
});

describe("save", () => {
  it("sends the whole draft and takes the answer's profile into the user record", async () => {
    fakes.cloud.on("PATCH", "/v1/users/me", (request) => ({
      body: { user: { profile: (request.body as { profile: UserProfile }).profile } },
    }));
    setFirstName("Annabel");
    addSpeciality(cardiology);
    const saving = save();
    expect(profileDraftStore.isSaving).toBe(true);
    await saving;
    expect(profileDraftStore.isSaving).toBe(false);
    expect(fakes.cloud.requestsTo("PATCH", "/v1/users/me")[0].body).toEqual({
      profile: { ...makeUser().profile, firstName: "Annabel", specialities: [cardiology] },
    });
    expect(userStore.user?.profile.firstName).toBe("Annabel");
  });

  it("keeps a failure, logs it and hands it on", async () => {
    fakes.cloud.on("PATCH", "/v1/users/me", { status: 422, body: { message: "bad" } });
    setFirstName("Annabel");
    const failure = await save().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(HttpError);
    expect(failure).toMatchObject({
      statusCode: 422,
      message: "422: Failed to update user profile",
    });
    expect(profileDraftStore).toMatchObject({ saveError: failure, isSaving: false });
    expect(profileDraftStore.profile.firstName).toBe("Annabel");
    expect(fakes.log.messages("error")).toContain("422: Failed to update user profile");
    // The next attempt starts clean.
    fakes.cloud.on("PATCH", "/v1/users/me", { body: { user: { profile: makeUser().profile } } });
    await save();
    expect(profileDraftStore.saveError).toBeUndefined();
  });
});
