// The template lists the documents screen and the settings offer: the summary and letter templates
// of the cloud service, and the fixed list of coding systems, all in the one list shape.
import { getApiClient, type DocumentTemplate } from "../session";

export type { DocumentTemplate };

/** The answer of both template requests. */
export interface TemplateList {
  templates: DocumentTemplate[];
}

/** A list entry as the select shows it; a coding system is never custom. */
export type TemplateOption = Pick<DocumentTemplate, "id" | "name"> & { isCustom?: boolean };

export interface TemplateOptionList {
  templates: TemplateOption[];
}

export interface CodingSystem {
  name: string;
  displayName: string;
}

export const codingSystems: readonly CodingSystem[] = [
  { name: "icd-10", displayName: "ICD-10" },
  { name: "snomed-qof", displayName: "SNOMED" },
  { name: "emergency-medicine-HRG4+-2023/24", displayName: "Emergency Medicine HRG4+ 2023/24" },
];

export const summaryTemplatesQueryKey = ["consultation/summary/templates"] as const;
export const letterTemplatesQueryKey = ["consultation/letter/templates"] as const;
export const codingSystemsQueryKey = ["codes/systems"] as const;

/** What the query cache hands a query function. */
export interface QueryFunctionArgs {
  signal?: AbortSignal;
}

/** A 2xx answer's list; an error answer (or an answer without a list) fails the query. */
function templateListOf({ data, error }: { data?: TemplateList; error?: unknown }): TemplateList {
  // eslint-disable-next-line @typescript-eslint/only-throw-error -- the body is the failure
  if (error !== undefined) throw error;
  if (!Array.isArray(data?.templates)) throw new Error("invalid template list");
  return data;
}

export async function fetchSummaryTemplates({ signal }: QueryFunctionArgs = {}) {
  return templateListOf(
    await getApiClient().GET("/v1/consultations/summary/templates", { signal }),
  );
}

export async function fetchLetterTemplates({ signal }: QueryFunctionArgs = {}) {
  return templateListOf(await getApiClient().GET("/v1/consultations/letter/templates", { signal }));
}

/** The coding systems in the list shape, without a request. */
export function fetchCodingSystems(): Promise<TemplateOptionList> {
  return Promise.resolve({
    templates: codingSystems.map(({ name, displayName }) => ({ id: name, name: displayName })),
  });
}
