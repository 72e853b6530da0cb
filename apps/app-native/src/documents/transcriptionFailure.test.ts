import { describe, expect, it } from "vitest";
import { HttpError } from "../platform";
import { deserializeError, serializeError } from "./serializers";
import {
  canRetryTranscription,
  TranscriptionFailure as F,
  transcriptionFailureOf,
} from "./transcriptionFailure";

const failed = (cause: unknown) => new Error("Failed to generate artifact", { cause });
// The upload of a file on disk: the host's failure as the page's audio service hands it on.
const hostFailure = (status: number, message: string) =>
  new HttpError(status, message, { cause: { status, message } });

describe("transcriptionFailureOf", () => {
  it.each([
    { case: "an empty transcript", cause: new Error("Empty transcript"), kind: F.NO_SPEECH },
    { case: "413 from the page", cause: new HttpError(413, ""), kind: F.TOO_LARGE },
    {
      case: "413 from the host",
      cause: hostFailure(413, "Transcription failed with status: 413 Payload Too Large"),
      kind: F.TOO_LARGE,
    },
    { case: "401", cause: new HttpError(401, ""), kind: F.SIGNED_OUT },
    { case: "403", cause: new HttpError(403, ""), kind: F.SIGNED_OUT },
    { case: "the service's 500 from the page", cause: new HttpError(500, ""), kind: F.SERVICE },
    {
      case: "the service's 500 from the host",
      cause: hostFailure(500, "Transcription failed with status: 500 Internal Server Error"),
      kind: F.SERVICE,
    },
    { case: "502", cause: new HttpError(502, ""), kind: F.SERVICE },
    {
      case: "a request the host could not send",
      cause: hostFailure(500, "Connection reset by peer"),
      kind: F.NO_CONNECTION,
    },
    {
      case: "an upload that stalled",
      cause: hostFailure(
        500,
        "Operation too slow. Less than 1 bytes/sec transferred the last 300 seconds",
      ),
      kind: F.NO_CONNECTION,
    },
    {
      case: "a 2xx answer the host could not read as a transcription",
      cause: hostFailure(500, "error decoding response body: missing field `provider`"),
      kind: F.SERVICE,
    },
    {
      case: "a request the page's fetch could not send",
      cause: new TypeError("Recv failure: Connection reset by peer"),
      kind: F.NO_CONNECTION,
    },
    {
      case: "an answer that is not JSON",
      cause: new SyntaxError("Unexpected token"),
      kind: F.SERVICE,
    },
    {
      case: "a recording no longer stored",
      cause: new Error("No audio file with id a1"),
      kind: F.AUDIO_MISSING,
    },
    {
      case: "a source without audio",
      cause: new Error("No audio file id provided"),
      kind: F.AUDIO_MISSING,
    },
    { case: "an unreadable file", cause: { message: "No such file or directory" }, kind: F.OTHER },
    { case: "no cause", cause: undefined, kind: F.OTHER },
  ])("$case: $kind, also once stored and restored", ({ cause, kind }) => {
    const error = failed(cause);
    expect(transcriptionFailureOf(error)).toBe(kind);
    expect(transcriptionFailureOf(deserializeError(serializeError(error))!)).toBe(kind);
  });

  it("offers a retry unless the answer was final or the recording is gone", () => {
    const retryable = Object.values(F).filter(canRetryTranscription);
    expect(retryable).toEqual([F.SIGNED_OUT, F.NO_CONNECTION, F.SERVICE, F.OTHER]);
  });
});
