// The chat: the user's requests (never displayed) and the assistant's answers with their cards.
import { nanoid } from "nanoid";
import { proxy, ref, useSnapshot } from "valtio";
import type { Consultation, ConsultationMetadata, Dictation } from "../documents";
import type { EhrLaunchToken } from "../platform";
import { createTaskQueue } from "./taskQueue";
import type { Workflow } from "./workflow";

/** A card in an assistant message. */
export type ChatAttachment =
  | { type: "consultation"; args: { consultation: Consultation } }
  | { type: "dictation"; args: { dictation: Dictation } }
  | { type: "workflow"; args: { workflow: Workflow } };

/** What a screen hands the intent handler beside the request text. */
export interface UserMessageMetadata {
  /** From an EHR launch, or the `ehr` alone from a card's "File Note" buttons. */
  consultationMetadata?: ConsultationMetadata;
  /** The consultation whose card sent the request. */
  consultationId?: string;
  /** The dictation to convert into a consultation. */
  dictationId?: string;
  /** An EHR launch's token and patient, for the consultation it starts. */
  ehrLaunch?: EhrLaunchToken;
}

/** One entry of the chat; never changed once appended. */
export interface ChatMessage {
  id: string;
  /** Milliseconds since the epoch at creation. */
  timestamp: number;
  isUserMessage?: true;
  /** The request text, or the answer as Markdown with inline HTML. */
  text?: string;
  metadata?: UserMessageMetadata;
  attachments?: ChatAttachment[];
}

export type BotMessage = string | { text?: string; attachments?: ChatAttachment[] };

export interface ChatState {
  /** Oldest first. */
  messages: ChatMessage[];
}

export const chatStore = proxy<ChatState>({ messages: [] });

/** The page's one queue of assistant posts, so answers appear in the order posted. */
export const botMessageQueue = createTaskQueue({ concurrency: 1 });

/** Appends a user request at once; the assistant answers it once this step has finished. */
export function sendUserMessage(text: string, metadata?: UserMessageMetadata): string {
  const id = nanoid();
  chatStore.messages.push({ id, timestamp: Date.now(), isUserMessage: true, metadata, text });
  return id;
}

/**
 * Appends an assistant message at once, outside the posting queue. The records of its cards stay
 * out of the store's tracking (ref): a snapshot of the chat must not copy live records, whose
 * recorders change many times a second; cards watch the record itself.
 */
export function addBotMessage(message: BotMessage): string {
  const { text, attachments } = typeof message === "string" ? { text: message } : message;
  const id = nanoid();
  const entry: ChatMessage = { id, timestamp: Date.now() };
  if (text !== undefined) entry.text = text;
  if (attachments !== undefined) {
    entry.attachments = attachments.map(
      (attachment) =>
        ({ type: attachment.type, args: ref({ ...attachment.args }) }) as ChatAttachment,
    );
  }
  chatStore.messages.push(entry);
  return id;
}

/** Queues an assistant message behind every earlier queued one. */
export function postBotMessage(message: BotMessage): void {
  botMessageQueue.add(() => {
    addBotMessage(message);
  });
}

/** The chat for a view. */
export const useChat = () => useSnapshot(chatStore);
