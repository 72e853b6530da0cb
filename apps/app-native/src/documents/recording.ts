// What consultations and dictations share: the automatic start of the recording with the
// keep-awake hold, and the time in their titles.
import { MicrophoneAccessStatus, RecorderStatus, type Recorder } from "../audio";
import { platform } from "../platform";
import { subscribe } from "valtio/vanilla";

const logFailure = (failure: unknown): void => platform.logger.error(failure);

/**
 * The first grant of the microphone requests the keep-awake hold and starts the recording, without
 * a click; the end of the recorder releases the hold, and so does a recording that has stopped and
 * waits for the retry of its end (nothing is captured while it waits); a finished recording calls
 * `onFinished`.
 */
export function startRecordingOnGrant(recorder: Recorder, onFinished: () => void): void {
  let started = false;
  let held = false;
  const release = () => {
    if (!held) return;
    held = false;
    platform.wakeLock.release().catch(logFailure);
  };
  const check = () => {
    if (!started && recorder.microphoneAccessStatus === MicrophoneAccessStatus.GRANTED) {
      started = true;
      held = true;
      platform.wakeLock.request().catch(logFailure);
      recorder.start().catch(logFailure);
    }
    if (recorder.status === RecorderStatus.FINISHED) {
      unsubscribe();
      release();
      onFinished();
    } else if (recorder.status === RecorderStatus.CANCELLED) {
      unsubscribe();
      release();
    } else if (
      recorder.status === RecorderStatus.FINISHING &&
      (recorder.errors.storage ?? recorder.errors.encoding)
    ) {
      release();
    }
  };
  const unsubscribe = subscribe(recorder, check);
  check();
}

/** A short date and time on the 12-hour clock, in the web view's language. */
export function titleTime(date: Date): string {
  return date.toLocaleString(undefined, { dateStyle: "short", timeStyle: "short", hour12: true });
}
