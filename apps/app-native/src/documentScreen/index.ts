// The documents screen's public face: the two pages the shell routes to, the template choice that
// the settings and templates dialogs reuse, and the pieces of the screen.
export { TemplateSelect } from "./TemplateSelect";
export type { TemplateSelectProps } from "./TemplateSelect";
export {
  codingSystems,
  codingSystemsQueryKey,
  fetchCodingSystems,
  fetchLetterTemplates,
  fetchSummaryTemplates,
  letterTemplatesQueryKey,
  summaryTemplatesQueryKey,
} from "./templates";
export type {
  CodingSystem,
  DocumentTemplate,
  QueryFunctionArgs,
  TemplateList,
  TemplateOption,
  TemplateOptionList,
} from "./templates";

export { ConsultationDocumentsPage, DictationDocumentsPage } from "./DocumentsPages";
export {
  createConsultationDocuments,
  createDictationDocuments,
  findScopeDocument,
  toArtifactDocument,
} from "./documentModels";
export type {
  ArtifactDocument,
  ArtifactDocuments,
  ConsultationDocuments,
  DictationDocuments,
  DocumentsScope,
} from "./documentModels";
export {
  ConsultationDocumentsContext,
  DictationDocumentsContext,
  useArtifactDocuments,
  useArtifactDocumentsModel,
} from "./DocumentsContext";
export { DocumentsPanel, CloseDocumentsLink } from "./DocumentsPanel";
export { DocumentView, DocumentNotFound } from "./DocumentView";
export { DocumentEditor, editorContentOf } from "./DocumentEditor";
export type { DocumentEditorProps } from "./DocumentEditor";
export { customSection, customHardBreak, documentExtensions } from "./editorExtensions";
export { CustomSectionView, withoutFirstHeading } from "./CustomSectionView";
export { DocumentToolbar, CopyDocumentButton, documentToolbarItems } from "./DocumentToolbar";
export type { DocumentToolbarItem } from "./DocumentToolbar";
export { DocumentTemplateControls } from "./DocumentTemplateControls";
export { CopyToClipboardButton, copyToClipboard } from "./CopyToClipboardButton";
export {
  CustomTemplateNotice,
  OutdatedDocumentNotice,
  isCustomTemplateDocument,
  useIsCustomTemplateDocument,
} from "./notices";
export { DocumentFeedback, feedbackCompletions, hashDocumentContent } from "./DocumentFeedback";
export {
  DocumentEhrControls,
  EhrControlBar,
  SaveToRecordButton,
  SaveToRecordStatus,
  saveNoteToRecord,
} from "./DocumentEhrControls";
