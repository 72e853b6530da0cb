// The generic generated document: one attempt at a time reset, tracked and settled on the record.
import { nanoid } from "nanoid";
import { proxy } from "valtio/vanilla";
import { platform } from "../platform";
import { trackProgress } from "./progress";
import type { Artifact, ArtifactType, GenerateCallbacks } from "./types";

/** Stored fields of a restored document. */
export type ArtifactInitial<R> = Partial<
  Pick<
    Artifact<R>,
    | "id"
    | "createdAt"
    | "key"
    | "result"
    | "error"
    | "userFeedback"
    | "retryCount"
    | "isOutdated"
    | "canGenerate"
    | "isLoading"
    | "progress"
  >
>;

export interface GenerateArguments<S> {
  source: S;
  retryCount: number;
  /** Takes the key the answer names; ignored once a newer attempt has begun. */
  setKey: (key: string) => void;
}

export interface CreateArtifactOptions<R, S> {
  initial?: ArtifactInitial<R>;
  idPrefix: string;
  key: string;
  type: ArtifactType;
  contextId: string;
  scopeId: string;
  source: S;
  /** One attempt: the result, or a failure. */
  generateFunction: (args: GenerateArguments<S>) => Promise<R>;
  /** The estimate of one attempt, in milliseconds. */
  estimatedGenerationTimeMs: (source: S) => number;
  /** Installs the kind's watches. */
  onCreated?: (artifact: Artifact<R, S>) => void;
}

/** A record id: the kind's prefix, "_" and 21 random URL-safe characters. */
export const recordId = (prefix: string): string => `${prefix}_${nanoid()}`;

/**
 * Calls a callback without letting its failure change the attempt's outcome; a failure (also a
 * later one of an asynchronous callback) is logged at error level.
 */
function callBack(call: () => void | Promise<void> | undefined): void {
  try {
    const pending = call();
    if (pending instanceof Promise) {
      pending.catch((failure: unknown) => platform.logger.error(failure));
    }
  } catch (failure) {
    platform.logger.error(failure);
  }
}

export function createArtifact<R, S>({
  initial = {},
  idPrefix,
  key,
  type,
  contextId,
  scopeId,
  source,
  generateFunction,
  estimatedGenerationTimeMs,
  onCreated,
}: CreateArtifactOptions<R, S>): Artifact<R, S> {
  const restoredSettled = initial.result !== undefined || initial.error !== undefined;
  const artifact: Artifact<R, S> = proxy<Artifact<R, S>>({
    id: recordId(idPrefix),
    createdAt: new Date(),
    key,
    type,
    scopeId,
    contextId,
    source,
    result: undefined,
    error: undefined,
    userFeedback: undefined,
    retryCount: 0,
    isOutdated: false,
    canGenerate: false,
    ...initial,
    // A document stored while it was loading comes back idle.
    isLoading: false,
    progress: restoredSettled ? 1 : 0,
    generate: (callbacks) => generate(callbacks),
  });

  /** The latest attempt: only it may write the record. */
  let latestAttempt = 0;

  async function generate(callbacks: GenerateCallbacks<R> = {}): Promise<void> {
    // An older attempt answering late (a slow first request, then a quick retry or another
    // template) must not put its outcome over the newer one's: it settles leaving the record and
    // its callbacks alone.
    const attemptNumber = ++latestAttempt;
    const superseded = () => attemptNumber !== latestAttempt;
    artifact.result = undefined;
    artifact.error = undefined;
    artifact.userFeedback = undefined;
    artifact.progress = 0;
    artifact.isOutdated = false;
    artifact.isLoading = true;
    callBack(() => callbacks.onStart?.());

    let result: R;
    try {
      const { source: current, retryCount } = artifact;
      const estimateMs = estimatedGenerationTimeMs(current);
      // Inside the attempt, so that a check that throws at once counts as a failed attempt too.
      const setKey = (next: string) => {
        if (!superseded()) artifact.key = next;
      };
      const attempt = (async () => generateFunction({ source: current, retryCount, setKey }))();
      result = await trackProgress(attempt, estimateMs, (progress) => {
        if (!superseded()) artifact.progress = progress;
      });
    } catch (failure) {
      if (superseded()) return;
      const error = new Error("Failed to generate artifact", { cause: failure });
      artifact.retryCount += 1;
      artifact.error = error;
      artifact.isLoading = false;
      callBack(() => callbacks.onError?.(error));
      return;
    }
    if (superseded()) return;
    artifact.result = result;
    artifact.isLoading = false;
    artifact.isOutdated = false;
    callBack(() => callbacks.onSuccess?.(result));
  }

  onCreated?.(artifact);
  return artifact;
}
