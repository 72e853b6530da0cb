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
  /** Audio recorded in the page, uploaded from the page. */
  audioData?: Blob;
  /** Earlier failed attempts, sent as "x-retry-count"; 0 when absent. */
  retryCount?: number;
}

export interface AudioService {
  transcribeAudio(request: TranscribeAudioRequest): Promise<TranscriptionResponse>;
}

type Fetch = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

/** @param fetch the platform's fetch service, which the upload from the page goes through */
export function createAudio(fetch: Fetch): AudioService {
  return {
    async transcribeAudio({ endpoint, accessToken, filePath, audioData, retryCount = 0 }) {
      if (filePath) {
        try {
          return await invoke<TranscriptionResponse>("transcribe_audio_file", {
            endpoint,
            accessToken,
            filePath,
            retryCount,
          });
        } catch (failure) {
          throw asHttpError(failure) ?? failure;
        }
      }
      if (!audioData) throw new Error("Either filePath or blob must be provided");

      const body = new FormData();
      body.append("audio", audioData);
      const response = await fetch(endpoint, {
        method: "POST",
        headers: { Authorization: `Bearer ${accessToken}`, "x-retry-count": String(retryCount) },
        body,
      });
      if (!response.ok) throw new HttpError(response.status, "");
      return (await response.json()) as TranscriptionResponse;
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
