import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { HttpError, platform } from "../../platform";
import { userSettings, userStore } from "../../session";
import { bindFakePlatform, deferredAnswer } from "../../session/testing/fakes";
import { makeUser } from "../testing/dialogFixtures";
import {
  createTemplate,
  deleteTemplate,
  fetchTemplates,
  templatesStore,
  updateCreateTemplateInput,
} from "./templatesStore";

let fakes: ReturnType<typeof bindFakePlatform>;
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));
const mine = { id: "t-1", name: "Cardiology SOAP", type: "SUMMARY" };

beforeEach(async () => {
  fakes = bindFakePlatform(platform);
  userStore.user = makeUser("user-1");
  await tick();
  fakes.cloud.on("GET", "/v1/users/me/templates", { body: { templates: [mine] } });
});

afterEach(async () => {
  userStore.user = null;
  await tick();
  updateCreateTemplateInput({ name: "", example: "" });
  templatesStore.deleteTemplateId = undefined;
  delete userSettings.summaryTemplateId;
});

describe("fetchTemplates", () => {
  it("asks for the custom templates only", async () => {
    await fetchTemplates();
    expect(fakes.cloud.requestsTo("GET", "/v1/users/me/templates")[0].url.search).toBe(
      "?isCustom=true",
    );
    expect(templatesStore).toMatchObject({ templates: [mine], isFetchingTemplates: false });
  });

  it.each([
    {
      name: "an error answer",
      route: { status: 503, body: { message: "busy" } },
      check: (error: Error) => {
        expect(error).toBeInstanceOf(HttpError);
        expect(error).toMatchObject({ statusCode: 503, context: { message: "busy" } });
        expect(error.message).toBe("503: Failed to fetch user templates");
      },
    },
    {
      name: "no answer",
      route: () => {
        throw new Error("refused");
      },
      check: (error: Error) => {
        expect(error).not.toBeInstanceOf(HttpError);
        expect(error.message).toBe("Failed to fetch user templates");
        expect(error.cause).toBeInstanceOf(TypeError);
      },
    },
  ])("keeps and logs $name, and the list it had", async ({ route, check }) => {
    await fetchTemplates();
    fakes.cloud.on("GET", "/v1/users/me/templates", route);
    await fetchTemplates();
    check(templatesStore.fetchTemplatesError!);
    expect(templatesStore.templates).toEqual([mine]);
    expect(fakes.log.records.filter((record) => record.level === "error")).toHaveLength(1);
  });
});

describe("createTemplate", () => {
  it("can create only with a name and an example, and not twice at once", async () => {
    const answer = deferredAnswer();
    fakes.cloud.on("POST", "/v1/users/me/templates", answer.route);
    expect(templatesStore.canCreateTemplate).toBe(false);
    updateCreateTemplateInput({ name: "Mine" });
    expect(templatesStore.canCreateTemplate).toBe(false);
    updateCreateTemplateInput({ example: "History: ..." });
    expect(templatesStore.canCreateTemplate).toBe(true);

    const creating = createTemplate();
    expect(templatesStore).toMatchObject({ isCreatingTemplate: true, canCreateTemplate: false });
    await createTemplate();
    answer.release({
      status: 201,
      body: { template: { id: "t-2", name: "Mine", type: "SUMMARY" } },
    });
    await creating;
    await tick();

    expect(fakes.cloud.requestsTo("POST", "/v1/users/me/templates")).toHaveLength(1);
    expect(fakes.cloud.requestsTo("POST", "/v1/users/me/templates")[0].body).toEqual({
      type: "SUMMARY",
      name: "Mine",
      example: "History: ...",
    });
    expect(templatesStore).toMatchObject({
      createTemplateResult: { id: "t-2" },
      createTemplateInput: { type: "SUMMARY", name: "", example: "" },
      isCreatingTemplate: false,
    });
    // The list is reloaded after a creation.
    expect(fakes.cloud.requestsTo("GET", "/v1/users/me/templates")).toHaveLength(1);
  });

  it("keeps the input after a failure, and an edit clears the error", async () => {
    fakes.cloud.on("POST", "/v1/users/me/templates", { status: 400, body: { message: "no" } });
    updateCreateTemplateInput({ name: "Mine", example: "not a note" });
    await createTemplate();
    expect(templatesStore.createTemplateError).toMatchObject({ statusCode: 400 });
    expect(templatesStore.createTemplateInput).toMatchObject({
      name: "Mine",
      example: "not a note",
    });
    updateCreateTemplateInput({ example: "a note" });
    expect(templatesStore.createTemplateError).toBeUndefined();
  });
});

describe("deleteTemplate", () => {
  it("clears the id and reloads after a success; keeps the id after a failure", async () => {
    fakes.cloud.on("DELETE", "/v1/users/me/templates/t-1", { status: 500, body: {} });
    await deleteTemplate("t-1");
    expect(templatesStore).toMatchObject({
      deleteTemplateId: "t-1",
      isDeletingTemplate: false,
      deleteTemplateError: { statusCode: 500, message: "500: Failed to delete user template" },
    });

    fakes.cloud.on("DELETE", "/v1/users/me/templates/t-1", { status: 204 });
    fakes.cloud.on("GET", "/v1/users/me/templates", { body: { templates: [] } });
    await deleteTemplate("t-1");
    await tick();
    expect(templatesStore.deleteTemplateId).toBeUndefined();
    expect(templatesStore.deleteTemplateError).toBeUndefined();
    expect(templatesStore.templates).toEqual([]);
  });
});

describe("deleting", () => {
  it.each([
    { case: "204", route: { status: 204 } },
    { case: "200 with a body that is not JSON", route: { body: "Deleted" } },
    { case: "200 with JSON", route: { body: { deleted: true } } },
  ])(
    "takes $case as done without reading it, and forgets a default it pointed at",
    async ({ route }) => {
      userSettings.summaryTemplateId = "t-1";
      fakes.cloud.on("DELETE", "/v1/users/me/templates/t-1", route);
      await deleteTemplate("t-1");
      expect(templatesStore.deleteTemplateError).toBeUndefined();
      expect(templatesStore.deleteTemplateId).toBeUndefined();
      expect(userSettings.summaryTemplateId).toBeUndefined();
    },
  );

  it("keeps a default that is another template, and one whose deletion failed", async () => {
    userSettings.summaryTemplateId = "t-2";
    fakes.cloud.on("DELETE", "/v1/users/me/templates/t-1", { status: 204 });
    await deleteTemplate("t-1");
    expect(userSettings.summaryTemplateId).toBe("t-2");
    fakes.cloud.on("DELETE", "/v1/users/me/templates/t-2", { status: 500, body: {} });
    await deleteTemplate("t-2");
    expect(userSettings.summaryTemplateId).toBe("t-2");
  });
});

describe("a change of user", () => {
  it("empties the template being typed and a deletion's state", async () => {
    updateCreateTemplateInput({ name: "Mine", example: "History: private" });
    fakes.cloud.on("DELETE", "/v1/users/me/templates/t-1", { status: 500, body: {} });
    await deleteTemplate("t-1");
    userStore.user = makeUser("user-2");
    await tick();
    expect(templatesStore.createTemplateInput).toEqual({ type: "SUMMARY", name: "", example: "" });
    expect(templatesStore.deleteTemplateId).toBeUndefined();
    expect(templatesStore.deleteTemplateError).toBeUndefined();
  });

  it("a deletion answered after the change touches neither the new user's state nor their default", async () => {
    const late = deferredAnswer();
    fakes.cloud.on("DELETE", "/v1/users/me/templates/t-1", late.route);
    const deleting = deleteTemplate("t-1");
    userStore.user = makeUser("user-2");
    await tick();
    userSettings.summaryTemplateId = "t-1";
    late.release({ status: 204 });
    await deleting;
    expect(userSettings.summaryTemplateId).toBe("t-1");
    expect(fakes.cloud.requestsTo("GET", "/v1/users/me/templates")).toHaveLength(0);
  });

  it("drops the list, keeps it for the same user, and ignores the previous user's answer", async () => {
    await fetchTemplates();
    userStore.user = makeUser("user-1", { firstName: "Reloaded" });
    await tick();
    expect(templatesStore.templates).toEqual([mine]);

    const late = deferredAnswer();
    fakes.cloud.on("GET", "/v1/users/me/templates", late.route);
    const fetching = fetchTemplates();
    userStore.user = makeUser("user-2");
    await tick();
    expect(templatesStore.templates).toBeUndefined();
    late.release({ body: { templates: [mine] } });
    await fetching;
    expect(templatesStore.templates).toBeUndefined();
  });
});
