import type { Snapshot } from "valtio";
import type { ChatAttachment } from "../assistant";
import { ConsultationCard, DictationCard, WorkflowCard } from "../cards";

/**
 * The card of one attachment, by its type. The chat stores each attachment's records unproxied
 * (`ref`), so even a snapshot of the chat hands over the live records that the cards watch.
 */
export function AttachmentCard(props: ChatAttachment | Snapshot<ChatAttachment>) {
  const attachment = props as ChatAttachment;
  switch (attachment.type) {
    case "consultation":
      return <ConsultationCard {...attachment.args} />;
    case "dictation":
      return <DictationCard {...attachment.args} />;
    case "workflow":
      return <WorkflowCard {...attachment.args} />;
    default:
      // Attachments come from the assistant's own code; an unknown one is a fault worth seeing.
      throw new Error(`Unexpected object: ${(attachment as { type: string }).type}`);
  }
}
