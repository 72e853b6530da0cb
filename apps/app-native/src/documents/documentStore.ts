// The in-memory store of the engine's records for the signed-in user: one map per collection,
// holding the live records themselves, emptied at every change of user. It writes through the
// persistence it is given: filing and removing a record, and every later change of a record it
// holds, reach the user's database from here.
import { subscribe } from "valtio/vanilla";
import type { Recorder } from "../audio";
import { platform } from "../platform";
import { anyUnstored, endRecorders } from "./heldRecordings";
import { databasePersistence, type UserDatabase } from "./persistence";
import { collectionNames, type CollectionName, type CollectionRecords } from "./types";

/** What the store asks of local persistence. */
export interface DocumentPersistence {
  /** The signed-in user's open document database, or none. */
  readonly storage: UserDatabase | null;
  /** Writes the record's stored document (when persistence is on); completes with the write. */
  write<C extends CollectionName>(collection: C, record: CollectionRecords[C]): Promise<void>;
  /** The same, only when the stored document differs from the one last written or read. */
  writeChange<C extends CollectionName>(collection: C, record: CollectionRecords[C]): void;
  /** Takes the stored copy away, after the writes already on their way. */
  remove(collection: CollectionName, id: string): Promise<void>;
}

/** At most one database write per record in this time; the first change is written at once. */
export const persistThrottleMs = 200;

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

/** The store, writing through `persistence`. */
function createDocumentStore(persistence: DocumentPersistence) {
  /** Record id to live record, in insertion order. */
  const state = emptyMaps();
  const mapOf = <C extends CollectionName>(collection: C) =>
    state[collection] as Map<string, CollectionRecords[C]>;

  const store = {
    state,

    /** The signed-in user's open document database, or none. */
    get storage(): UserDatabase | null {
      return persistence.storage;
    },

    /**
     * Files a record; a record already held under its id stays and is never replaced. Then, with
     * local persistence on, the given record's stored document is written, and the operation
     * completes with that write (at once when none is made); callers do not wait.
     */
    upsert<C extends CollectionName>(collection: C, record: CollectionRecords[C]): Promise<void> {
      const held = mapOf(collection).get(record.id);
      if (!held) mapOf(collection).set(record.id, record);
      // The stored copy follows what the store holds, not a stray record with the same id.
      return persistence.write(collection, held ?? record);
    },

    /** The first record, in insertion order, whose named fields all equal the match's values. */
    findOne<C extends CollectionName>(
      match: RecordMatch,
      collection: C,
    ): CollectionRecords[C] | undefined {
      for (const record of mapOf(collection).values()) if (matches(record, match)) return record;
      return undefined;
    },

    /** The record with the latest `createdAt`; of equal times, the one filed last. */
    last<C extends CollectionName>(collection: C): CollectionRecords[C] | undefined {
      let newest: CollectionRecords[C] | undefined;
      for (const record of mapOf(collection).values()) {
        if (!newest || record.createdAt.getTime() >= newest.createdAt.getTime()) newest = record;
      }
      return newest;
    },

    /**
     * Drops the record that `findOne` yields for the same match, and its stored copy (in the
     * background; a failure is logged).
     */
    remove(match: RecordMatch, collection: CollectionName): void {
      const record = store.findOne(match, collection);
      if (!record || mapOf(collection).get(record.id) !== record) return;
      mapOf(collection).delete(record.id);
      persistence.remove(collection, record.id).catch(logFailure);
    },

    /** Empties every map: no record of one user stays for the next. */
    clear(): void {
      for (const name of collectionNames) state[name].clear();
    },

    /**
     * Keeps a record's stored copy current: every change of the record, also inside the records
     * it holds (recorder, documents, source), is written at most once per 200 ms, the first change
     * after a quiet spell at once, as long as the store holds this very record. A change that
     * leaves the stored document as it was writes nothing.
     */
    persistOnChange<C extends CollectionName>(record: CollectionRecords[C], collection: C): void {
      let lastWriteAt = Number.NEGATIVE_INFINITY;
      let timer: ReturnType<typeof setTimeout> | undefined;

      function write(): void {
        timer = undefined;
        lastWriteAt = performance.now();
        if (mapOf(collection).get(record.id) !== record) {
          // Removed, or dropped at a change of user: it never comes back, so stop watching.
          unsubscribe();
          return;
        }
        persistence.writeChange(collection, record);
      }

      const unsubscribe = subscribe(record, () => {
        if (timer !== undefined) return;
        const wait = lastWriteAt + persistThrottleMs - performance.now();
        if (wait <= 0) write();
        else timer = setTimeout(write, wait);
      });
    },
  };
  return store;
}

const logFailure = (failure: unknown): void => platform.logger.error(failure);

/** The page's one store, writing to the signed-in user's database. */
export const documentStore = createDocumentStore(databasePersistence);

/** `persistOnChange` of the page's store: each new record is handed to it once it is filed. */
export function persistOnChange<C extends CollectionName>(
  record: CollectionRecords[C],
  collection: C,
): void {
  documentStore.persistOnChange(record, collection);
}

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
