// The in-memory store of the engine's records for the signed-in user: one map per collection,
// holding the live records themselves, emptied at every change of user.
import { subscribeKey } from "valtio/vanilla/utils";
import type { Recorder } from "../audio";
import { platform } from "../platform";
import { featureFlagStore, userStore } from "../session";
import { anyUnstored, endRecorders } from "./heldRecordings";
import {
  deleteRecord,
  followPersistenceFlag,
  switchUserDatabase,
  writeRecord,
  type UserDatabase,
} from "./persistence";
import type {
  CodesSuggestion,
  Consultation,
  Context,
  Dictation,
  Letter,
  Summary,
  Transcription,
} from "./types";

export interface CollectionRecords {
  codesSuggestions: CodesSuggestion;
  consultations: Consultation;
  contexts: Context;
  dictations: Dictation;
  letters: Letter;
  summaries: Summary;
  transcriptions: Transcription;
}
export type CollectionName = keyof CollectionRecords;

export const collectionNames: readonly CollectionName[] = [
  "codesSuggestions",
  "consultations",
  "contexts",
  "dictations",
  "letters",
  "summaries",
  "transcriptions",
];

type CollectionMaps = { [C in CollectionName]: Map<string, CollectionRecords[C]> };

/** Field names and the values they must hold, compared strictly. */
export type RecordMatch = Record<string, unknown>;

const matches = (record: object, match: RecordMatch): boolean =>
  Object.keys(match).every((field) => (record as Record<string, unknown>)[field] === match[field]);

function emptyMaps(): CollectionMaps {
  return {
    codesSuggestions: new Map(),
    consultations: new Map(),
    contexts: new Map(),
    dictations: new Map(),
    letters: new Map(),
    summaries: new Map(),
    transcriptions: new Map(),
  };
}

export const documentStore = {
  /** Record id to live record, in insertion order. */
  state: emptyMaps(),

  /** The signed-in user's open document database, or none (see `persistence.ts`). */
  storage: null as UserDatabase | null,

  /**
   * Files a record; a record already held under its id stays and is never replaced. Then, with
   * local persistence on, the given record's stored document is written, and the operation
   * completes with that write (at once when none is made); callers do not wait.
   */
  upsert<C extends CollectionName>(collection: C, record: CollectionRecords[C]): Promise<void> {
    const map = documentStore.state[collection] as Map<string, CollectionRecords[C]>;
    const held = map.get(record.id);
    if (!held) map.set(record.id, record);
    // The stored copy follows what the store holds, not a stray record with the same id.
    return writeRecord(collection, held ?? record);
  },

  /** The first record, in insertion order, whose named fields all equal the match's values. */
  findOne<C extends CollectionName>(
    match: RecordMatch,
    collection: C,
  ): CollectionRecords[C] | undefined {
    const map = documentStore.state[collection] as Map<string, CollectionRecords[C]>;
    for (const record of map.values()) if (matches(record, match)) return record;
    return undefined;
  },

  /** The record with the latest `createdAt`; of equal times, the one filed last. */
  last<C extends CollectionName>(collection: C): CollectionRecords[C] | undefined {
    const map = documentStore.state[collection] as Map<string, CollectionRecords[C]>;
    let newest: CollectionRecords[C] | undefined;
    for (const record of map.values()) {
      if (!newest || record.createdAt.getTime() >= newest.createdAt.getTime()) newest = record;
    }
    return newest;
  },

  /**
   * Drops the record that `findOne` yields for the same match, and its stored copy (in the
   * background; a failure is logged).
   */
  remove(match: RecordMatch, collection: CollectionName): void {
    const map = documentStore.state[collection] as Map<string, { id: string }>;
    const record = documentStore.findOne(match, collection);
    if (!record || map.get(record.id) !== record) return;
    map.delete(record.id);
    deleteRecord(collection, record.id).catch((failure: unknown) => platform.logger.error(failure));
  },
};

/** The recorders of the held consultations and dictations. */
function heldRecorders(): Recorder[] {
  const { consultations, dictations } = documentStore.state;
  return [...consultations.values(), ...dictations.values()].map((record) => record.recorder);
}

/** A held consultation or dictation is recording, or holds audio not stored yet. */
export function hasUnstoredRecordings(): boolean {
  return anyUnstored(heldRecorders());
}

/**
 * Before the signed-in user leaves: stops and stores every held recording and releases every
 * microphone; rejects when a recording could not be stored.
 */
export function storeRecordings(): Promise<void> {
  return endRecorders(heldRecorders());
}

/**
 * At every change of the signed-in user: no record of one user stays for the next. With local
 * persistence on, the user's database is then opened and their records restored, asynchronously
 * (`documentStoreReady` settles once that is done).
 */
export function hydrateDocumentStore(user: unknown): void {
  // A session can end without asking (it expired, another user signed in): recorders of records
  // let go must still stop, keep their audio and give back the microphone.
  storeRecordings().catch((failure: unknown) => platform.logger.error(failure));
  for (const name of collectionNames) documentStore.state[name].clear();
  switchUserDatabase(user);
}

/**
 * Empties the store at every change of `userStore.user`, and follows the local-storage flag
 * whenever the flags change; returns the unsubscribe.
 */
export function startDocumentStore(): () => void {
  // In sync: a sign-out and a sign-in in the same step are two changes, each emptying the store.
  const stopUser = subscribeKey(userStore, "user", (user) => hydrateDocumentStore(user), true);
  const stopFlags = subscribeKey(featureFlagStore, "featureFlags", followPersistenceFlag, true);
  return () => {
    stopUser();
    stopFlags();
  };
}
