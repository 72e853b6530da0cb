import { proxy } from "valtio";
import { beforeEach, describe, expect, it } from "vitest";
import type { CloudRoute } from "../session/testing/fakes";
import { loadAssistant, type Testbed } from "./testing/testbed";

let t: Testbed;
beforeEach(async () => {
  t = await loadAssistant();
  t.session.authStore.token = {
    access_token: "tok",
    token_type: "bearer",
    scope: "s",
    expires_at: Date.now() + 3600_000,
  };
});

/** Just the parts of a consultation that filing reads. */
function consultationWith(patientMrn?: string, summary?: string) {
  return proxy({ metadata: { patientMrn }, summary: { result: summary } }) as never;
}

describe("workflow run", () => {
  const path = "/v1/workflows/create-note-epic/run";
  const summary = "<h2>Plan</h2><p>Rest &amp; fluids.</p>";

  it.each<
    [string, string | undefined, string | undefined, CloudRoute | undefined, string, string?]
  >([
    ["finishes on a 2xx answer", "MRN1", summary, { status: 201, body: {} }, "finished"],
    ["fails on an error answer", "MRN1", summary, { status: 502, body: "bad" }, "failed"],
    [
      "fails when the request cannot be sent",
      "MRN1",
      summary,
      () => {
        throw new Error("refused");
      },
      "failed",
    ],
    [
      "refuses without an MRN",
      undefined,
      summary,
      undefined,
      "failed",
      "Please provide the patient MRN before we try again",
    ],
    [
      "refuses without a summary",
      "MRN1",
      undefined,
      undefined,
      "failed",
      "The consultation summary is not ready yet",
    ],
  ])("%s", async (_, mrn, result, route, status, refusal) => {
    if (route) t.cloud.on("POST", path, route);
    const workflow = t.assistant.createWorkflow({
      id: "create-note-epic",
      context: { consultation: consultationWith(mrn, result) },
    });
    expect(workflow.status).toBe("ready");
    if (refusal) {
      await expect(workflow.run()).rejects.toThrow(refusal);
      expect(t.cloud.requests).toEqual([]);
    } else {
      const running = workflow.run();
      expect(workflow.status).toBe("running");
      await expect(running).resolves.toBeUndefined();
      expect(t.cloud.requests).toMatchObject([
        {
          method: "POST",
          path,
          headers: { authorization: "Bearer tok" },
          body: { patientMrn: "MRN1", note: t.documents.htmlToPlainText(summary) },
        },
      ]);
    }
    expect(workflow.status).toBe(status);
  });

  it("runs once", async () => {
    t.cloud.on("POST", path, { status: 200, body: {} });
    const workflow = t.assistant.createWorkflow({
      id: "create-note-epic",
      context: { consultation: consultationWith("MRN1", summary) },
    });
    await workflow.run();
    await workflow.run();
    expect(t.cloud.requests).toHaveLength(1);
  });
});
