// The chat screen's public face: the route "/chat" in the side panel.
export { ChatView } from "./ChatView";
export { AttachmentCard } from "./AttachmentCard";
export { ChatMessageItem, MessageList } from "./MessageList";
export { QuickReplies, chatQuickReplies, quickReplyPauseMs } from "./QuickReplies";
export type { QuickReply } from "./QuickReplies";
export { ChatMenu, chatMenuItems } from "./ChatMenu";
export type { ChatMenuItem } from "./ChatMenu";
export {
  handleAudioDrop,
  defaultDropDurationMs,
  probeMinimumWaitMs,
  probeMaximumWaitMs,
  DropTexts,
} from "./handleAudioDrop";
export type { AudioDropEvent } from "./handleAudioDrop";
export { formatMessageTime, timeLabelPositions, timeLabelGapMs } from "./formatMessageTime";
export { MarkdownText, markdownSchema } from "./MarkdownText";
