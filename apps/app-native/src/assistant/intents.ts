// What the assistant understands: twelve intents, each found by its example requests, and the
// approximate matcher that maps a request text to one of them.
import Fuse from "fuse.js";
import { ref } from "valtio";
import {
  actionRunner,
  DictationStatus,
  documentStore,
  EhrPlatform,
  type CollectionRecords,
} from "../documents";
import { monitoring, type ChatIntentId } from "../monitoring";
import { FeatureFlag, isFeatureEnabled, userStore } from "../session";
import { postBotMessage, type ChatMessage } from "./chatStore";
import { AssistantTexts, postOnboardingMessages, postUsageExceededMessages } from "./messages";
import { createWorkflow, type WorkflowId } from "./workflow";

export interface ChatIntent {
  id: ChatIntentId;
  /** The only field the matcher searches. */
  examples: string[];
  handler(message: ChatMessage): void | Promise<void>;
}

const ehrNames: readonly string[] = Object.values(EhrPlatform);
const isEhrName = (name: unknown): name is EhrPlatform => ehrNames.includes(name as string);

function startConsultation(): void {
  if (userStore.hasExceededUsageLimit) {
    postUsageExceededMessages();
    return;
  }
  const consultation = actionRunner.run("create", "consultation", "chat");
  postBotMessage({ attachments: [{ type: "consultation", args: { consultation } }] });
}

function startDictation(): void {
  if (userStore.hasExceededUsageLimit) {
    postUsageExceededMessages();
    return;
  }
  const dictation = actionRunner.run("create", "dictation", "chat");
  postBotMessage({ attachments: [{ type: "dictation", args: { dictation } }] });
}

function startEhrConsultation({ metadata }: ChatMessage): void {
  const consultationMetadata = metadata?.consultationMetadata;
  if (!consultationMetadata?.ehr) {
    postBotMessage(AssistantTexts.NO_PATIENT);
    return;
  }
  // A copy: the consultation's metadata changes later, the chat's messages never do.
  const { ehr, ...patient } = consultationMetadata;
  // The launch stays with this consultation: its note goes to this patient with this token,
  // whatever launches come later.
  const ehrLaunch = metadata?.ehrLaunch && ref(metadata.ehrLaunch);
  const consultation = actionRunner.run("create", "consultation", "chat", {
    initial: { metadata: { ...patient, ehr: { ...ehr } }, ehrLaunch },
  });
  postBotMessage({
    text: AssistantTexts.STARTING_EPIC,
    attachments: [{ type: "consultation", args: { consultation } }],
  });
}

/**
 * The record named by the request, or the newest when none is named; a named record that is
 * not held is never replaced by another (its answer would act on a different patient's record).
 */
function namedOrNewest<C extends "consultations" | "dictations">(
  id: string | undefined,
  collection: C,
): { found?: CollectionRecords[C]; gone: boolean } {
  if (id === undefined) return { found: documentStore.last(collection), gone: false };
  const found = documentStore.findOne({ id }, collection);
  return { found, gone: !found };
}

function convertDictationToConsultation({ metadata }: ChatMessage): void {
  const { found: dictation, gone } = namedOrNewest(metadata?.dictationId, "dictations");
  if (!dictation) {
    postBotMessage(gone ? AssistantTexts.DICTATION_GONE : AssistantTexts.NO_DICTATION);
    return;
  }
  const audioFileId = dictation.recorder.audioFileId;
  if (!audioFileId) {
    postBotMessage(AssistantTexts.CANNOT_CONVERT);
    return;
  }
  dictation.status = DictationStatus.CONVERTED_TO_CONSULTATION;
  const consultation = actionRunner.run("create", "consultation", "chat", {
    existingAudioFileId: audioFileId,
  });
  postBotMessage({ attachments: [{ type: "consultation", args: { consultation } }] });
  monitoring.sendEvent("dictation-to-consultation");
}

async function fileNote({ metadata }: ChatMessage): Promise<void> {
  if (!isFeatureEnabled(FeatureFlag.FEATURE_FILE_NOTE_WORKFLOW)) {
    postBotMessage(AssistantTexts.NOT_AVAILABLE);
    return;
  }
  const { found: consultation, gone } = namedOrNewest(metadata?.consultationId, "consultations");
  if (!consultation) {
    postBotMessage(gone ? AssistantTexts.CONSULTATION_GONE : AssistantTexts.NO_CONSULTATION);
    return;
  }
  const ehrName = metadata?.consultationMetadata?.ehr?.name;
  if (!isEhrName(ehrName)) throw new Error(`Invalid EHR platform: ${String(ehrName)}`);
  const id: WorkflowId = `create-note-${ehrName}`;
  const workflow = createWorkflow({ id, context: { consultation } });
  postBotMessage({ attachments: [{ type: "workflow", args: { workflow } }] });
  try {
    await workflow.run();
  } catch (refusal) {
    postBotMessage(refusal instanceof Error ? refusal.message : String(refusal));
  }
}

/** Answers what no other intent matches; it has no examples, so the matcher never yields it. */
export const fallbackIntent: ChatIntent = {
  id: "fallback",
  examples: [],
  handler: () => postBotMessage(AssistantTexts.FALLBACK),
};

/** In list order; the analytics names of the intents follow the same list. */
export const chatIntents: ChatIntent[] = [
  {
    id: "consultation",
    examples: [
      "consultation",
      "start consultation",
      "consultation start",
      "start a new consultation",
      "begin consultation",
    ],
    handler: startConsultation,
  },
  { id: "epic-consultation", examples: ["epic-launch"], handler: startEhrConsultation },
  {
    id: "custom-template",
    examples: ["custom template", "create custom template", "new template"],
    handler: () => postBotMessage(AssistantTexts.CUSTOM_TEMPLATES),
  },
  {
    id: "dictation",
    examples: ["dictation", "start dictation", "start a new dictation", "dictate notes"],
    handler: startDictation,
  },
  {
    id: "dictation-to-consultation",
    examples: [
      "create a consultation from my last dictation",
      "convert dictation to consultation",
      "dictation to consultation",
    ],
    handler: convertDictationToConsultation,
  },
  fallbackIntent,
  {
    id: "feedback",
    examples: ["feedback", "give feedback", "i want to give feedback"],
    handler: () => postBotMessage(AssistantTexts.FEEDBACK),
  },
  {
    id: "help",
    examples: ["help", "help me", "i need help", "support", "faq"],
    handler: () => {
      postBotMessage(AssistantTexts.HELP_FAQS);
      postBotMessage(AssistantTexts.HELP_CONTACT);
    },
  },
  {
    id: "persist-summary",
    examples: [
      "create note",
      "save note",
      "note",
      "file note",
      "file note on epic",
      "save note on epic",
    ],
    handler: fileNote,
  },
  {
    id: "setup",
    examples: ["setup"],
    handler: () => postOnboardingMessages({ headline: false }),
  },
  {
    id: "upgrade",
    examples: [
      "upgrade",
      "upgrade my account",
      "upgrade my plan",
      "upgrade my subscription",
      "I want to upgrade my plan",
      "how can i upgrade",
      "how do i upgrade",
    ],
    handler: () => postBotMessage(AssistantTexts.UPGRADE),
  },
  {
    id: "usage",
    examples: [
      "usage",
      "check usage",
      "current usage",
      "limits",
      "current limits",
      "how much of my plan have I used",
      "how much have I used",
      "how much do i have left",
      "what do i have left",
      "how do i check my usage?",
    ],
    handler: () =>
      postBotMessage(
        isFeatureEnabled(FeatureFlag.FEATURE_ACCOUNT_USAGE)
          ? AssistantTexts.USAGE
          : AssistantTexts.NOT_AVAILABLE,
      ),
  },
];

/**
 * Bitap matching of the request inside each example: an example counts at a score of 0.2 or
 * below; an intent's score is the product of its counting examples' scores, each weighted by the
 * example's length in words; the lowest wins, ties in list order.
 */
export const intentMatcher = new Fuse(chatIntents, {
  keys: ["examples"],
  includeScore: true,
  threshold: 0.2,
  location: 0,
  distance: 100,
  ignoreLocation: false,
  isCaseSensitive: false,
  shouldSort: true,
});

/** The intent of a request text (trimmed and lower-cased here), or none. */
export function matchIntent(text: string): ChatIntent | undefined {
  const query = text.trim().toLowerCase();
  // The matcher lists every intent, unscored, for an empty query: that is no match.
  if (!query) return undefined;
  return intentMatcher.search(query)[0]?.item;
}
