// How the recordings table writes a recording's time and length.

/** E.g. "Mon 2 Mar, 9:05am": British English, without a blank before "am" or "pm". */
export function formatRecordingDate(date: Date | string): string {
  const text = new Date(date).toLocaleString("en-GB", {
    weekday: "short",
    month: "short",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
    // "h12", not `hour12`: British English would otherwise write the hour after midnight as 0.
    hourCycle: "h12",
  });
  return text.replace(/\s+(am|pm)$/i, "$1");
}

const twoDigits = (value: number) => String(value).padStart(2, "0");

/** "mm:ss" under an hour, else "h:mm:ss". */
export function formatDuration(ms: number): string {
  const totalSeconds = Math.floor(ms / 1000);
  const hours = Math.floor(totalSeconds / 3600);
  const minutes = Math.floor(totalSeconds / 60) % 60;
  const seconds = totalSeconds % 60;
  return hours > 0
    ? `${hours}:${twoDigits(minutes)}:${twoDigits(seconds)}`
    : `${twoDigits(minutes)}:${twoDigits(seconds)}`;
}
