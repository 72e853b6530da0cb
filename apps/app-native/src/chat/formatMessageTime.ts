/** A message that comes more than this long after the last time label gets a label of its own. */
export const timeLabelGapMs = 5000;

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() &&
  a.getMonth() === b.getMonth() &&
  a.getDate() === b.getDate();

/**
 * The hour and minute on a 12-hour clock in the default locale; the day of the month and the short
 * month name come first when the message is not from today.
 */
export function formatMessageTime(timestamp: number, now: number = Date.now()): string {
  const date = new Date(timestamp);
  const options: Intl.DateTimeFormatOptions = { hour: "numeric", minute: "2-digit", hour12: true };
  if (!sameDay(date, new Date(now))) Object.assign(options, { day: "numeric", month: "short" });
  return date.toLocaleString(undefined, options);
}

/**
 * The timestamps before which a time label goes: the first message, then each message more than
 * 5000 ms after the last label. Every message counts, shown or not.
 */
export function timeLabelPositions(timestamps: readonly number[]): Set<number> {
  const positions = new Set<number>();
  let lastLabel = -Infinity;
  timestamps.forEach((timestamp, index) => {
    if (timestamp - lastLabel > timeLabelGapMs) {
      positions.add(index);
      lastLabel = timestamp;
    }
  });
  return positions;
}
