// The view models of the documents screen: one record per document of a consultation or a
// dictation, rebuilt whenever its generated document changes, and the selection of the tabs.
import { dequal } from "dequal";
import { proxy, subscribe } from "valtio/vanilla";
import { subscribeKey } from "valtio/vanilla/utils";
import { monitoring } from "../monitoring";
import {
  ArtifactType,
  documentStore,
  type Artifact,
  type CodesSuggestion,
  type Consultation,
  type Dictation,
  type Letter,
  type Summary,
  type UserFeedback,
} from "../documents";
import { FeatureFlag, isFeatureEnabled } from "../session";

/** The view record of one document. */
export interface ArtifactDocument {
  id: ArtifactType;
  scopeId: string;
  title: string;
  editable: boolean;
  disabled: boolean;
  /** HTML, or the transcript's text. */
  content: string;
  templateId: string;
  userFeedback?: UserFeedback;
  isLoading: boolean;
  isOutdated: boolean;
}

export type DocumentsScope = "consultation" | "dictation";

const documentKinds: Record<ArtifactType, { title: string; editable: boolean }> = {
  [ArtifactType.CONSULTATION_TRANSCRIPT]: { title: "Transcript", editable: false },
  [ArtifactType.CONSULTATION_SUMMARY]: { title: "Summary", editable: true },
  [ArtifactType.CONSULTATION_LETTER]: { title: "Letter", editable: true },
  [ArtifactType.CONSULTATION_CODES]: { title: "Codes", editable: true },
  [ArtifactType.DICTATION_TRANSCRIPT]: { title: "Transcript", editable: false },
};

/** The transcript of a transcription, else the result itself (HTML). */
function contentOf(result: unknown): string {
  if (typeof result === "string") return result;
  if (typeof result === "object" && result !== null && "transcript" in result) {
    const { transcript } = result as { transcript?: unknown };
    return typeof transcript === "string" ? transcript : "";
  }
  return "";
}

export function toArtifactDocument(
  type: ArtifactType,
  scopeId: string,
  artifact: Artifact | undefined,
): ArtifactDocument {
  const { title, editable } = documentKinds[type];
  if (!artifact) {
    return {
      id: type,
      scopeId,
      title,
      editable,
      disabled: true,
      content: "",
      templateId: "",
      isLoading: false,
      isOutdated: false,
    };
  }
  const document: ArtifactDocument = {
    id: type,
    scopeId,
    title,
    editable,
    disabled: !artifact.canGenerate,
    content: contentOf(artifact.result),
    templateId: artifact.key,
    isLoading: artifact.isLoading,
    isOutdated: artifact.isOutdated,
  };
  if (artifact.userFeedback !== undefined) document.userFeedback = artifact.userFeedback;
  return document;
}

/**
 * The consultation's summary, letter or code suggestion made with this template (or coding
 * system), looked for in that order.
 */
export function findScopeDocument(
  scopeId: string,
  templateId: string,
): Summary | Letter | CodesSuggestion | undefined {
  const match = { scopeId, key: templateId };
  return (
    documentStore.findOne(match, "summaries") ??
    documentStore.findOne(match, "letters") ??
    documentStore.findOne(match, "codesSuggestions")
  );
}

interface DocumentsModel {
  scopeId: string;
  readonly documents: ArtifactDocument[];
  selectedDocumentId: string;
  readonly selectedDocument: ArtifactDocument | undefined;
  getDocumentById: (id: string) => ArtifactDocument | undefined;
  setSelectedDocumentId: (id: string) => void;
  setDocumentContent: (templateId: string, html: string) => void;
  /** Ends the model's subscriptions; the page calls it when it lets the model go. */
  dispose: () => void;
  /** Follows the documents again after `dispose` (records rebuilt); nothing while following. */
  resume: () => void;
}

export interface ConsultationDocuments extends DocumentsModel {
  /** The live consultation (a getter: snapshots of the model neither copy nor follow it). */
  readonly consultation: Consultation;
  transcription: ArtifactDocument;
  summary: ArtifactDocument;
  letter: ArtifactDocument;
  codesSuggestion: ArtifactDocument;
}

export interface DictationDocuments extends DocumentsModel {
  /** The live dictation (a getter, as the consultation's). */
  readonly dictation: Dictation;
  transcription: ArtifactDocument;
}

export type ArtifactDocuments = ConsultationDocuments | DictationDocuments;

function selectDocument(model: { selectedDocumentId: string }, id: string): void {
  model.selectedDocumentId = id;
  monitoring.sendEvent(`viewed-${id as ArtifactType}`);
}

type RecordField = "transcription" | "summary" | "letter" | "codesSuggestion";

/**
 * Keeps `model[field]` rebuilt from the followed document; a record is replaced only when
 * something it shows changed. The record is built at once; `follow` starts the subscription.
 */
function followDocument<M extends Partial<Record<RecordField, ArtifactDocument>>>(
  model: M,
  field: RecordField & keyof M,
  type: ArtifactType,
  scopeId: string,
  artifact: Artifact | undefined,
): { follow(next: Artifact | undefined): void; stop(): void } {
  let unsubscribe: (() => void) | undefined;
  const rebuild = (current: Artifact | undefined) => {
    const next = toArtifactDocument(type, scopeId, current);
    if (!dequal(next, model[field])) (model as Record<RecordField, ArtifactDocument>)[field] = next;
  };
  const follow = (next: Artifact | undefined) => {
    unsubscribe?.();
    unsubscribe = next ? subscribe(next, () => rebuild(next)) : undefined;
    rebuild(next);
  };
  rebuild(artifact);
  return {
    follow,
    stop: () => {
      unsubscribe?.();
      unsubscribe = undefined;
    },
  };
}

/** The documents of a consultation held by the store; undefined for an id it does not hold. */
export function createConsultationDocuments(
  consultationId: string,
  selectedDocumentId: string,
): ConsultationDocuments | undefined {
  const held = documentStore.findOne({ id: consultationId }, "consultations");
  if (!held) return undefined;
  const consultation: Consultation = held;
  const scopeId = consultation.id;
  // Read once: the tabs do not change while the page shows them.
  const withCodes = isFeatureEnabled(FeatureFlag.FEATURE_MEDICAL_CODING);

  const model: ConsultationDocuments = proxy<ConsultationDocuments>({
    scopeId,
    get consultation(): Consultation {
      return consultation;
    },
    transcription: toArtifactDocument(ArtifactType.CONSULTATION_TRANSCRIPT, scopeId, undefined),
    summary: toArtifactDocument(ArtifactType.CONSULTATION_SUMMARY, scopeId, undefined),
    letter: toArtifactDocument(ArtifactType.CONSULTATION_LETTER, scopeId, undefined),
    codesSuggestion: toArtifactDocument(ArtifactType.CONSULTATION_CODES, scopeId, undefined),
    get documents(): ArtifactDocument[] {
      const listed = [this.transcription, this.summary, this.letter];
      return withCodes ? [...listed, this.codesSuggestion] : listed;
    },
    selectedDocumentId,
    get selectedDocument(): ArtifactDocument | undefined {
      return this.documents.find((document) => document.id === this.selectedDocumentId);
    },
    getDocumentById: (id) => model.documents.find((document) => document.id === id),
    setSelectedDocumentId: (id) => selectDocument(model, id),
    setDocumentContent: (templateId, html) => {
      const target = findScopeDocument(scopeId, templateId);
      if (target) target.result = html;
    },
    dispose,
    resume,
  });

  const followers = {
    transcription: followDocument(
      model,
      "transcription",
      ArtifactType.CONSULTATION_TRANSCRIPT,
      scopeId,
      consultation.transcription,
    ),
    summary: followDocument(
      model,
      "summary",
      ArtifactType.CONSULTATION_SUMMARY,
      scopeId,
      consultation.summary,
    ),
    letter: followDocument(
      model,
      "letter",
      ArtifactType.CONSULTATION_LETTER,
      scopeId,
      consultation.letter,
    ),
    codesSuggestion: followDocument(
      model,
      "codesSuggestion",
      ArtifactType.CONSULTATION_CODES,
      scopeId,
      consultation.codesSuggestion,
    ),
  };
  let replaced: (() => void)[] | undefined;

  function resume(): void {
    if (replaced) return;
    for (const field of Object.keys(followers) as (keyof typeof followers)[]) {
      followers[field].follow(consultation[field]);
    }
    // Another template's document taking the place of the current one is followed instead.
    replaced = (["summary", "letter", "codesSuggestion"] as const).map((field) =>
      subscribeKey(consultation, field, (next: Artifact) => followers[field].follow(next)),
    );
  }

  function dispose(): void {
    for (const follower of Object.values(followers)) follower.stop();
    for (const unsubscribe of replaced ?? []) unsubscribe();
    replaced = undefined;
  }

  resume();
  return model;
}

/** The transcript of a dictation held by the store; undefined for an id it does not hold. */
export function createDictationDocuments(
  dictationId: string,
  selectedDocumentId: string,
): DictationDocuments | undefined {
  const held = documentStore.findOne({ id: dictationId }, "dictations");
  if (!held) return undefined;
  const dictation: Dictation = held;
  const scopeId = dictation.id;

  const model: DictationDocuments = proxy<DictationDocuments>({
    scopeId,
    get dictation(): Dictation {
      return dictation;
    },
    transcription: toArtifactDocument(ArtifactType.DICTATION_TRANSCRIPT, scopeId, undefined),
    get documents(): ArtifactDocument[] {
      return [this.transcription];
    },
    selectedDocumentId,
    get selectedDocument(): ArtifactDocument | undefined {
      return this.documents.find((document) => document.id === this.selectedDocumentId);
    },
    getDocumentById: (id) => model.documents.find((document) => document.id === id),
    setSelectedDocumentId: (id) => selectDocument(model, id),
    // A transcript is never edited.
    setDocumentContent: () => undefined,
    dispose: () => {
      follower.stop();
      following = false;
    },
    resume: () => {
      if (following) return;
      following = true;
      follower.follow(dictation.transcription);
    },
  });
  const follower = followDocument(
    model,
    "transcription",
    ArtifactType.DICTATION_TRANSCRIPT,
    scopeId,
    dictation.transcription,
  );
  let following = false;
  model.resume();
  return model;
}
