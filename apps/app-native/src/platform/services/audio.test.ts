import { beforeEach, describe, expect, it } from "vitest";
import { HttpError } from "../errors";
import { installFakeHost, type FakeHost } from "../testing/fakeHost";
import { createAudio, type TranscriptionResponse } from "./audio";

const transcription: TranscriptionResponse = {
  id: "trn-1",
  userId: "user-1",
  organizationId: null,
  transcript: "The patient reports a cough.",
  audioLength: 12,
  wordCount: 5,
  totalTranscriptionTime: 900,
  languages: ["en"],
  primaryLanguage: "en",
  provider: "standin",
  createdAt: "2025-01-01T10:00:00Z",
  updatedAt: "2025-01-01T10:00:00Z",
};

const endpoint = "http://localhost:6060/v1/transcriptions";

describe("transcribeAudio from a file on disk", () => {
  let host: FakeHost;
  const audio = createAudio();

  beforeEach(() => {
    host = installFakeHost();
  });

  it("has the host upload the file, and wins over audio data", async () => {
    host.handle("transcribe_audio_file", () => transcription);
    const result = await audio.transcribeAudio({
      endpoint,
      accessToken: "tok",
      filePath: "/home/a/visit.mp3",
      audioData: new Blob(["x"]),
    });
    expect(result).toEqual(transcription);
    expect(host.calls).toEqual([
      {
        cmd: "transcribe_audio_file",
        args: { endpoint, accessToken: "tok", filePath: "/home/a/visit.mp3", retryCount: 0 },
      },
    ]);
  });

  it("passes the retry count on", async () => {
    host.handle("transcribe_audio_file", () => transcription);
    await audio.transcribeAudio({ endpoint, accessToken: "t", filePath: "/a.wav", retryCount: 3 });
    expect(host.calls[0].args.retryCount).toBe(3);
  });

  it.each([
    {
      case: "a failure with a status becomes an HttpError",
      thrown: { status: 413, message: "Payload Too Large" },
      check: (error: unknown) => {
        expect(error).toBeInstanceOf(HttpError);
        expect(error).toMatchObject({ statusCode: 413, message: "413: Payload Too Large" });
      },
    },
    {
      case: "a failure without a status is passed on unchanged",
      thrown: { message: "No such file or directory (os error 2)" },
      check: (error: unknown) =>
        expect(error).toEqual({ message: "No such file or directory (os error 2)" }),
    },
    {
      case: "a status of 0 counts as none",
      thrown: { status: 0, message: "odd" },
      check: (error: unknown) => expect(error).toEqual({ status: 0, message: "odd" }),
    },
    {
      case: "a command-layer text is passed on unchanged",
      thrown: "invalid args `retryCount` for command `transcribe_audio_file`",
      check: (error: unknown) =>
        expect(error).toBe("invalid args `retryCount` for command `transcribe_audio_file`"),
    },
  ])("$case", async ({ thrown, check }) => {
    host.handle("transcribe_audio_file", () => {
      throw thrown;
    });
    const failure: unknown = await audio
      .transcribeAudio({ endpoint, accessToken: "t", filePath: "/a.mp3" })
      .then(
        () => "resolved",
        (error: unknown) => error,
      );
    check(failure);
  });
});

describe("transcribeAudio of audio recorded in the page", () => {
  const recording = new Blob([new Uint8Array([0xff, 0xfb, 0x10, 0x00])], { type: "audio/mpeg" });
  let host: FakeHost;
  const audio = createAudio();

  beforeEach(() => {
    host = installFakeHost();
  });

  it("hands the host the recording's bytes beside the token, retry count and type", async () => {
    host.handle("transcribe_audio_data", () => transcription);
    const result = await audio.transcribeAudio({
      endpoint,
      accessToken: "tok",
      audioData: recording,
      retryCount: 2,
    });
    expect(result).toEqual(transcription);
    expect(host.calls).toEqual([
      {
        cmd: "transcribe_audio_data",
        args: { endpoint, accessToken: "tok", retryCount: 2, contentType: "audio/mpeg" },
        body: new Uint8Array([0xff, 0xfb, 0x10, 0]),
      },
    ]);
  });

  it("sends a retry count of 0 when none is given", async () => {
    host.handle("transcribe_audio_data", () => transcription);
    await audio.transcribeAudio({ endpoint, accessToken: "t", audioData: recording });
    expect(host.calls[0].args.retryCount).toBe(0);
  });

  it.each([401, 413, 500])("fails with an HttpError for status %i", async (status) => {
    const message = `Transcription failed with status: ${status}`;
    host.handle("transcribe_audio_data", () => {
      throw { status, message };
    });
    const failure = audio.transcribeAudio({ endpoint, accessToken: "t", audioData: recording });
    await expect(failure).rejects.toBeInstanceOf(HttpError);
    await expect(failure).rejects.toMatchObject({
      statusCode: status,
      message: `${status}: ${message}`,
    });
  });
});

describe("transcribeAudio without audio", () => {
  it("fails before sending anything", async () => {
    const host = installFakeHost();
    const audio = createAudio();
    await expect(audio.transcribeAudio({ endpoint, accessToken: "t" })).rejects.toThrow(
      new Error("Either filePath or blob must be provided"),
    );
    expect(host.calls).toEqual([]);
  });
});
