import { AnimatePresence, motion } from "motion/react";
import { Children, useEffect, useState, type ReactNode } from "react";

export interface CyclingContentProps {
  /** Block instead of inline block. */
  block?: boolean;
  intervalMs?: number;
  children: ReactNode;
}

/** Shows its children one at a time, the next one every `intervalMs`, sliding it in. */
export function CyclingContent({
  block = false,
  intervalMs = 5000,
  children,
}: CyclingContentProps) {
  const [ticks, setTicks] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTicks((count) => count + 1), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs]);

  const items = Children.toArray(children);
  if (items.length === 0) return null;
  const index = ticks % items.length;
  const display = block ? "block" : "inline-block";

  return (
    <div style={{ display, position: "relative" }}>
      <AnimatePresence initial={false} mode="popLayout">
        <motion.div
          key={index}
          style={{ display }}
          initial={{ opacity: 0, x: 10 }}
          animate={{ opacity: 1, x: 0 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.5 }}
        >
          {items[index]}
        </motion.div>
      </AnimatePresence>
    </div>
  );
}
