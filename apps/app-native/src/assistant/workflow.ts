// A server workflow run for one consultation: filing its summary as a note into an EHR.
import { proxy, ref, snapshot } from "valtio";
import { htmlToPlainText, type Consultation, type EhrPlatform } from "../documents";
import { platform } from "../platform";
import { getApiClient } from "../session";

export type WorkflowId = `create-note-${EhrPlatform}`;
export type WorkflowStatus = "ready" | "running" | "finished" | "failed";

export interface WorkflowContext {
  consultation: Consultation;
}

export interface Workflow {
  id: WorkflowId;
  context: WorkflowContext;
  status: WorkflowStatus;
  /** Runs once; rejects only with a reason to show the user (a request failure is a status). */
  run(): Promise<void>;
}

export const WorkflowMessages = {
  MISSING_MRN: "Please provide the patient MRN before we try again",
  MISSING_SUMMARY: "The consultation summary is not ready yet",
} as const;

export function createWorkflow({ id, context }: { id: WorkflowId; context: WorkflowContext }) {
  const workflow: Workflow = proxy<Workflow>({
    id,
    // The live consultation stays out of the workflow's tracking: its card watches only the status.
    context: ref({ ...context }),
    status: "ready",
    async run() {
      if (workflow.status !== "ready") return;
      workflow.status = "running";
      const consultation = snapshot(workflow.context.consultation);
      const patientMrn = consultation.metadata.patientMrn;
      if (!patientMrn) {
        workflow.status = "failed";
        throw new Error(WorkflowMessages.MISSING_MRN);
      }
      const summary = consultation.summary.result;
      if (!summary) {
        workflow.status = "failed";
        throw new Error(WorkflowMessages.MISSING_SUMMARY);
      }
      try {
        const { response } = await getApiClient().POST("/v1/workflows/{id}/run", {
          params: { path: { id } },
          body: { patientMrn, note: htmlToPlainText(summary) },
        });
        workflow.status = response.ok ? "finished" : "failed";
      } catch (failure) {
        // Shown on the workflow's card only.
        workflow.status = "failed";
        platform.logger.error(failure);
      }
    },
  });
  return workflow;
}
