// The documents screen's public face: the two pages the shell routes to, and the template choice
// with its lists that the settings dialog reuses.
export { ConsultationDocumentsPage, DictationDocumentsPage } from "./DocumentsPages";
export { TemplateSelect } from "./TemplateSelect";
export {
  codingSystemsQueryKey,
  fetchCodingSystems,
  fetchLetterTemplates,
  fetchSummaryTemplates,
  letterTemplatesQueryKey,
  summaryTemplatesQueryKey,
} from "./templates";
