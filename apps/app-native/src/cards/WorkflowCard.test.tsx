import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createWorkflow, type Workflow } from "../assistant";
import { actionRunner } from "../documents";
import { setRecorderFactory } from "../documents/testing";
import { cleanup } from "../kit/testing/render";
import { ehrLabelOf, WorkflowCard } from "./WorkflowCard";
import { bindCardPlatform, createFakeRecorder, renderCard } from "./testing/cardFixtures";
import { pageText, update } from "../kit/testing/interactions";

beforeEach(() => {
  bindCardPlatform();
  setRecorderFactory(createFakeRecorder);
});

afterEach(async () => {
  await cleanup();
  vi.restoreAllMocks();
  setRecorderFactory(undefined);
});

describe("WorkflowCard", () => {
  it.each([
    { id: "create-note-epic", label: "EPIC" },
    { id: "create-note-emis", label: "EMIS" },
    { id: "create-note-", label: "EHR" },
  ])("names the EHR of $id $label", ({ id, label }) => {
    expect(ehrLabelOf(id)).toBe(label);
  });

  it("follows the workflow's status", async () => {
    const consultation = actionRunner.run("create", "consultation", "chat");
    const workflow: Workflow = createWorkflow({
      id: "create-note-emis",
      context: { consultation },
    });
    const { container } = await renderCard(<WorkflowCard workflow={workflow} />);

    const seen: string[] = [pageText()];
    for (const status of ["running", "finished", "failed"] as const) {
      await update(() => (workflow.status = status));
      seen.push(
        `${container.querySelector("[data-status]")?.getAttribute("data-status")}: ${pageText()}`,
      );
    }
    expect(seen).toEqual([
      "",
      "running: Filing summary note on EMIS",
      "finished: Summary note filed successfully on EMIS",
      "failed: We weren't able to file the summary note on EMIS",
    ]);
  });
});
