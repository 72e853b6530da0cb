import { Button, Flex } from "@radix-ui/themes";
import { motion } from "motion/react";
import { useEffect, useRef, useState, type ComponentType } from "react";
import { FileTextIcon } from "@radix-ui/react-icons";
import { sendUserMessage } from "../assistant";
import { MicrophoneIcon } from "../kit";
import { monitoring } from "../monitoring";
import styles from "./ChatView.module.css";

export interface QuickReply {
  text: string;
  icon: ComponentType;
}

export const chatQuickReplies: readonly QuickReply[] = [
  { text: "Consultation", icon: MicrophoneIcon },
  { text: "Dictation", icon: FileTextIcon },
];

/** After a quick reply, all of them rest this long, so a double click asks only once. */
export const quickReplyPauseMs = 2000;

export function QuickReplies() {
  const [disabled, setDisabled] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const reply = (text: string) => {
    setDisabled(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setDisabled(false), quickReplyPauseMs);
    sendUserMessage(text);
    monitoring.sendEvent("quick-reply", { action: text });
  };

  return (
    <Flex className={styles.quickReplies} wrap="wrap" gap="1">
      {chatQuickReplies.map(({ text, icon: Icon }, position) => (
        <motion.div
          key={text}
          initial={{ opacity: 0, x: -10 }}
          animate={{ opacity: 1, x: 0 }}
          transition={{ delay: 0.2 + 0.2 * position }}
        >
          <Button
            size="2"
            variant="soft"
            radius="full"
            disabled={disabled}
            onClick={() => reply(text)}
          >
            <Icon />
            {text}
          </Button>
        </motion.div>
      ))}
    </Flex>
  );
}
