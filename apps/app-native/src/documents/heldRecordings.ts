// Recorders whose audio is not stored yet: what leaving (sign-out, another user, quitting) would
// lose, and the settling that keeps it.
import { RecorderStatus, type Recorder } from "../audio";

/** Not ended: it may hold a microphone, and audio that lives only in memory. */
const isUnended = (recorder: Recorder): boolean =>
  recorder.status !== RecorderStatus.FINISHED && recorder.status !== RecorderStatus.CANCELLED;

const hasRecorded = (recorder: Recorder): boolean =>
  recorder.durationSeconds > 0 ||
  recorder.status === RecorderStatus.STARTED ||
  recorder.status === RecorderStatus.STOPPING;

/** One of them is recording, or recorded something that is not stored yet. */
export function anyUnstored(recorders: Recorder[]): boolean {
  return recorders.some((recorder) => isUnended(recorder) && hasRecorded(recorder));
}

/**
 * Ends every recorder that has not ended: what was recorded is stopped and stored, a recorder
 * with nothing recorded is cancelled, so every microphone is released (and, as the recorders end,
 * the keep-awake holds taken for them). Rejects with the first failure to store, once every
 * recorder has settled.
 */
export async function endRecorders(recorders: Recorder[]): Promise<void> {
  const outcomes = await Promise.allSettled(
    recorders.filter(isUnended).map((recorder) => recorder.finish(!hasRecorded(recorder))),
  );
  const failed = outcomes.find((outcome) => outcome.status === "rejected");
  if (failed) throw failed.reason;
}
