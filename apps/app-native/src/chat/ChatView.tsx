import { UploadIcon } from "@radix-ui/react-icons";
import { Flex, Text } from "@radix-ui/themes";
import { AnimatePresence, motion } from "motion/react";
import { useLayoutEffect, useRef, useState, type DragEvent } from "react";
import { useChat } from "../assistant";
import { Toast } from "../kit";
import { ChatMenu } from "./ChatMenu";
import { handleAudioDrop } from "./handleAudioDrop";
import { MessageList } from "./MessageList";
import { QuickReplies } from "./QuickReplies";
import styles from "./ChatView.module.css";

/** The distance that brings the end of the list into view. */
function scrollEnd(area: HTMLElement, list: HTMLElement): number {
  const style = getComputedStyle(area);
  const padding = (parseFloat(style.paddingTop) || 0) + (parseFloat(style.paddingBottom) || 0);
  return list.offsetHeight - area.clientHeight + padding;
}

/** The chat screen: the assistant's messages and cards, quick replies, the menu, the drop zone. */
export function ChatView() {
  const { messages } = useChat();
  const areaRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const [dropZoneShown, setDropZoneShown] = useState(false);

  useLayoutEffect(() => {
    const area = areaRef.current;
    const list = listRef.current;
    if (!area || !list) return;
    area.scrollTo({ top: scrollEnd(area, list), behavior: "smooth" });
  }, [messages]);

  // A list read at its end stays at its end when the area shrinks (a toast opening below it).
  useLayoutEffect(() => {
    const area = areaRef.current;
    const list = listRef.current;
    if (!area || !list || typeof ResizeObserver === "undefined") return;
    let atEnd = true;
    const onScroll = () => {
      atEnd = area.scrollHeight - area.scrollTop - area.clientHeight < 8;
    };
    const observer = new ResizeObserver(() => {
      if (atEnd) area.scrollTop = scrollEnd(area, list);
    });
    area.addEventListener("scroll", onScroll, { passive: true });
    observer.observe(area);
    return () => {
      area.removeEventListener("scroll", onScroll);
      observer.disconnect();
    };
  }, []);

  const onDragOver = (event: DragEvent) => {
    event.preventDefault(); // lets the drop happen here
    setDropZoneShown(true);
  };
  const onDragLeave = (event: DragEvent) => {
    // Moving between the screen's own elements is no leaving.
    const next = event.relatedTarget;
    if (next instanceof Node && event.currentTarget.contains(next)) return;
    setDropZoneShown(false);
  };
  const onDrop = (event: DragEvent) => {
    setDropZoneShown(false);
    void handleAudioDrop(event);
  };

  return (
    <Flex
      direction="column"
      className={styles.screen}
      data-screen="ChatView"
      onDragEnter={onDragOver}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
      onMouseLeave={() => setDropZoneShown(false)}
    >
      <div ref={areaRef} className={styles.messageArea}>
        <div ref={listRef}>
          <MessageList messages={messages} />
        </div>
        <AnimatePresence>
          {dropZoneShown && (
            <motion.div
              className={styles.dropZone}
              data-testid="drop-zone"
              initial={{ opacity: 0 }}
              animate={{ opacity: 1 }}
              exit={{ opacity: 0 }}
            >
              <Flex className={styles.dropPrompt} direction="column" align="center" gap="2">
                <UploadIcon width="24" height="24" />
                <Text size="2">Drop an audio file here to create a consultation.</Text>
              </Flex>
            </motion.div>
          )}
        </AnimatePresence>
      </div>
      {/* Toasts take a place of their own above the quick replies: floating, they covered the
          newest card's buttons for their whole life. */}
      <Toast.Viewport data-inline="" />
      <Flex className={styles.bottomBar} align="center" justify="between" gap="2">
        <QuickReplies />
        <ChatMenu />
      </Flex>
    </Flex>
  );
}
