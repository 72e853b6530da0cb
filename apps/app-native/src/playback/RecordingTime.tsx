import { useSnapshot } from "valtio";
import type { Recorder } from "../audio";
import styles from "./RecordingTime.module.css";

const twoDigits = (value: number) => String(value).padStart(2, "0");

/** Seconds as a time of day (hours wrap at 24): "01:02:05" and its machine form "PT01H02M05S". */
export function formatRecordingTime(seconds: number): { text: string; dateTime: string } {
  const whole = Math.max(0, Math.floor(seconds));
  const hours = twoDigits(Math.floor(whole / 3600) % 24);
  const minutes = twoDigits(Math.floor(whole / 60) % 60);
  const rest = twoDigits(whole % 60);
  return { text: `${hours}:${minutes}:${rest}`, dateTime: `PT${hours}H${minutes}M${rest}S` };
}

/** How long the recorder has recorded. */
export function RecordingTime({ recorder }: { recorder: Recorder }) {
  const { durationSeconds } = useSnapshot(recorder);
  const { text, dateTime } = formatRecordingTime(durationSeconds);
  return (
    <time className={styles.recordingTime} dateTime={dateTime}>
      {text}
    </time>
  );
}
