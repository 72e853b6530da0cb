import { HttpError } from "../errors";
import { invoke } from "../transport";

/** One transcription from the cloud service. */
export interface TranscriptionResponse {
  id: string;
  userId: string;
  organizationId: string | null;
  transcript: string | null;
  audioLength: number;
  wordCount: number;
  totalTranscriptionTime: number;
  languages: string[];
  primaryLanguage: string | null;
  provider: string;
  createdAt: string;
  updatedAt: string;
}

export interface TranscribeAudioRequest {
  /** The cloud service's transcription address. */
  endpoint: string;
  accessToken: string;
  /** A file on disk (a dropped file): the host reads and uploads it. Wins over `audioData`. */
  filePath?: string;
  /** Audio recorded in the page: its bytes go to the host, which uploads them. */
  audioData?: Blob;
  /** Earlier failed attempts, sent as "x-retry-count"; 0 when absent. */
  retryCount?: number;
}

export interface AudioService {
  transcribeAudio(request: TranscribeAudioRequest): Promise<TranscriptionResponse>;
}

// Both kinds of audio are uploaded by the host, with one multipart writer: a file on disk read by
// the host, or the recording's bytes handed over beside the call's arguments.
export function createAudio(): AudioService {
  return {
    async transcribeAudio({ endpoint, accessToken, filePath, audioData, retryCount = 0 }) {
      try {
        if (filePath) {
          return await invoke<TranscriptionResponse>("transcribe_audio_file", {
            endpoint,
            accessToken,
            filePath,
            retryCount,
          });
        }
        if (!audioData) throw new Error("Either filePath or blob must be provided");
        const bytes = new Uint8Array(await audioData.arrayBuffer());
        return await invoke<TranscriptionResponse>(
          "transcribe_audio_data",
          { endpoint, accessToken, retryCount, contentType: audioData.type },
          bytes,
        );
      } catch (failure) {
        throw asHttpError(failure) ?? failure;
      }
    },
  };
}

// The host's failure {status, message} once a request was made; {message} alone when the file
// could not be read, which callers get unchanged.
function asHttpError(failure: unknown): HttpError | undefined {
  if (typeof failure !== "object" || failure === null) return undefined;
  const { status, message } = failure as { status?: unknown; message?: unknown };
  if (typeof status !== "number" || status === 0) return undefined;
  return new HttpError(status, typeof message === "string" ? message : "", { cause: failure });
}
