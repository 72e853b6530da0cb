import { Box, Text } from "@radix-ui/themes";
import { motion } from "motion/react";
import { Fragment } from "react";
import type { Snapshot } from "valtio";
import type { ChatMessage } from "../assistant";
import { AttachmentCard } from "./AttachmentCard";
import { formatMessageTime, timeLabelPositions } from "./formatMessageTime";
import { MarkdownText } from "./MarkdownText";
import styles from "./ChatView.module.css";

/** A message as the chat's snapshot gives it. */
type MessageView = Snapshot<ChatMessage>;

/** One message: an assistant text in a bubble, then its cards. The user's requests show nothing. */
export function ChatMessageItem({ message }: { message: MessageView }) {
  if (message.isUserMessage) return null;
  return (
    <div className={styles.botMessage} data-message-id={message.id}>
      {message.text !== undefined && message.text !== "" && (
        <motion.div
          className={styles.bubble}
          data-accent-color="sky"
          initial={{ opacity: 0, y: 10 }}
          animate={{ opacity: 1, y: 0 }}
          transition={{ duration: 0.33, delay: 0.1 }}
        >
          <MarkdownText>{message.text}</MarkdownText>
        </motion.div>
      )}
      {message.attachments?.map((attachment, position) => (
        <motion.div
          key={`${attachment.type}-${position}`}
          className={styles.card}
          initial={{ opacity: 0, scale: 0.95 }}
          animate={{ opacity: 1, scale: 1 }}
          transition={{ duration: 0.33, delay: 0.3 }}
        >
          <AttachmentCard {...attachment} />
        </motion.div>
      ))}
    </div>
  );
}

/** The messages in order, with a time label before each run that starts after a pause. */
export function MessageList({ messages }: { messages: readonly MessageView[] }) {
  const labelled = timeLabelPositions(messages.map((message) => message.timestamp));
  return (
    <Box className={styles.messageList}>
      {messages.map((message, index) => (
        <Fragment key={message.id}>
          {labelled.has(index) && (
            <Text as="div" className={styles.timestamp} role="note">
              <time dateTime={new Date(message.timestamp).toISOString()}>
                {formatMessageTime(message.timestamp)}
              </time>
            </Text>
          )}
          <ChatMessageItem message={message} />
        </Fragment>
      ))}
    </Box>
  );
}
