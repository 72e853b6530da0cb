// What went wrong with a transcription, read from the failure its document keeps (also one
// brought back from storage, where only the cause's name, message and status survive). Only an
// answer that holds no speech means there was none; most other failures can be sent again.

export const TranscriptionFailure = {
  NO_SPEECH: "no-speech",
  TOO_LARGE: "too-large",
  SIGNED_OUT: "signed-out",
  NO_CONNECTION: "no-connection",
  SERVICE: "service",
  AUDIO_MISSING: "audio-missing",
  OTHER: "other",
} as const;
export type TranscriptionFailure = (typeof TranscriptionFailure)[keyof typeof TranscriptionFailure];

/** The host's text for an answer that came back with a status other than 2xx. */
const answeredWithStatus = "Transcription failed with status";
/** The host's text for a 2xx answer that is not a transcription. */
const undecodableAnswer = "error decoding response body";

/** The kind of failure of a transcript document's `error` (whose cause is the failure itself). */
export function transcriptionFailureOf(error: Error): TranscriptionFailure {
  const cause = error.cause as { name?: unknown; message?: unknown; statusCode?: unknown } | null;
  if (typeof cause !== "object" || cause === null) return TranscriptionFailure.OTHER;
  const message = typeof cause.message === "string" ? cause.message : "";
  if (message === "Empty transcript") return TranscriptionFailure.NO_SPEECH;
  if (message.startsWith("No audio file")) return TranscriptionFailure.AUDIO_MISSING;
  if (typeof cause.statusCode === "number") {
    const status = cause.statusCode;
    if (status === 413) return TranscriptionFailure.TOO_LARGE;
    if (status === 401 || status === 403) return TranscriptionFailure.SIGNED_OUT;
    // The host's upload reports a request it could not send or whose answer stalled or broke off
    // as 500 with its HTTP client's own text; the service's own 500 carries the status line, an
    // answer that is no transcription says so, and an older page's upload left the text empty.
    const text = message.slice(`${status}: `.length);
    if (
      status === 500 &&
      text !== "" &&
      !text.startsWith(answeredWithStatus) &&
      !text.startsWith(undecodableAnswer)
    ) {
      return TranscriptionFailure.NO_CONNECTION;
    }
    return TranscriptionFailure.SERVICE;
  }
  // The page's upload: a request the host could not send fails as a standard fetch does.
  if (cause.name === "TypeError") return TranscriptionFailure.NO_CONNECTION;
  // An answer that is not the expected JSON.
  if (cause.name === "SyntaxError") return TranscriptionFailure.SERVICE;
  return TranscriptionFailure.OTHER;
}

/** Whether sending the stored recording again may succeed. */
export const canRetryTranscription = (failure: TranscriptionFailure): boolean =>
  failure !== TranscriptionFailure.NO_SPEECH &&
  failure !== TranscriptionFailure.TOO_LARGE &&
  failure !== TranscriptionFailure.AUDIO_MISSING;
