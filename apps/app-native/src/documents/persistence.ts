// Local persistence: with the flag "feature-local-storage" on, every record the document store
// holds is also written to the signed-in user's own document database, and at the next sign-in
// of that user the records are read back and rebuilt as live records.
import { dequal } from "dequal";
import type { RxCollection, RxDatabase } from "rxdb";
import { subscribe } from "valtio/vanilla";
import { platform } from "../platform";
import { FeatureFlag, isFeatureEnabled } from "../session";
import {
  collectionNames,
  documentStore,
  type CollectionName,
  type CollectionRecords,
} from "./documentStore";
import { collectionSchemas, type StoredDocuments } from "./schemas";
import {
  deserializeCodesSuggestion,
  deserializeConsultation,
  deserializeContext,
  deserializeDictation,
  deserializeLetter,
  deserializeSummary,
  deserializeTranscription,
  serializeCodesSuggestion,
  serializeConsultation,
  serializeContext,
  serializeDictation,
  serializeLetter,
  serializeSummary,
  serializeTranscription,
} from "./serializers";

export type UserDatabaseCollections = {
  [C in CollectionName]: RxCollection<StoredDocuments[C]>;
};
export type UserDatabase = RxDatabase<UserDatabaseCollections>;

/** At most one database write per record in this time; the first change is written at once. */
export const persistThrottleMs = 200;

export const userDatabasePrefix = "marvek_";
const longestUserId = 128;

const serializers: { [C in CollectionName]: (record: CollectionRecords[C]) => StoredDocuments[C] } =
  {
    codesSuggestions: serializeCodesSuggestion,
    consultations: serializeConsultation,
    contexts: serializeContext,
    dictations: serializeDictation,
    letters: serializeLetter,
    summaries: serializeSummary,
    transcriptions: serializeTranscription,
  };

const deserializers: {
  [C in CollectionName]: (stored: StoredDocuments[C]) => CollectionRecords[C];
} = {
  codesSuggestions: deserializeCodesSuggestion,
  consultations: deserializeConsultation,
  contexts: deserializeContext,
  dictations: deserializeDictation,
  letters: deserializeLetter,
  summaries: deserializeSummary,
  transcriptions: deserializeTranscription,
};

/** Each deserialiser looks up records of the collections restored before it. */
const restoreOrder: readonly CollectionName[] = [
  "contexts",
  "transcriptions",
  "summaries",
  "letters",
  "codesSuggestions",
  "dictations",
  "consultations",
];

const logFailure = (failure: unknown): void => platform.logger.error(failure);

const persistenceEnabled = (): boolean => isFeatureEnabled(FeatureFlag.FEATURE_LOCAL_STORAGE);

/**
 * The name of a user's database: the prefix and the user id. The id comes from the cloud service
 * and must not choose another database than the user's own, so it is percent-encoded (ordinary
 * ids, made of letters, digits, "_" and "-", stay as they are; any other character becomes
 * "%XX", which no ordinary id holds) and refused when empty, too long or not text.
 */
export function userDatabaseName(userId: unknown): string {
  if (typeof userId !== "string" || userId.length === 0 || userId.length > longestUserId) {
    throw new Error("The signed-in user has no usable id for the document database");
  }
  let encoded: string;
  try {
    encoded = encodeURIComponent(userId);
  } catch {
    // A lone surrogate.
    throw new Error("The signed-in user has no usable id for the document database");
  }
  return `${userDatabasePrefix}${encoded}`;
}

/** The user's own database with the seven collections, made when absent; none without a user. */
export async function openUserDatabase(user: unknown): Promise<UserDatabase | null> {
  if (user === null || user === undefined) return null;
  const name = userDatabaseName((user as { id?: unknown }).id);
  // The database library loads with the first database, not with the page.
  const [{ createRxDatabase }, { getRxStorageDexie }] = await Promise.all([
    import("rxdb"),
    import("rxdb/plugins/storage-dexie"),
  ]);
  const database = await createRxDatabase<UserDatabaseCollections>({
    name,
    storage: getRxStorageDexie(),
    // An instance of the same database not yet closed (the same user signing in again at once)
    // is closed first rather than refused.
    closeDuplicates: true,
  });
  try {
    await database.addCollections({
      codesSuggestions: { schema: collectionSchemas.codesSuggestions },
      consultations: { schema: collectionSchemas.consultations },
      contexts: { schema: collectionSchemas.contexts },
      dictations: { schema: collectionSchemas.dictations },
      letters: { schema: collectionSchemas.letters },
      summaries: { schema: collectionSchemas.summaries },
      transcriptions: { schema: collectionSchemas.transcriptions },
    });
  } catch (failure) {
    await database.close();
    throw failure;
  }
  return database;
}

// --- writes ------------------------------------------------------------------------------------

/** The stored document last written for each record, so that unchanged copies are not rewritten. */
const lastStored = new WeakMap<object, unknown>();
/** Writes in flight per database: a database is closed only once they have ended. */
const pendingWrites = new WeakMap<UserDatabase, Set<Promise<unknown>>>();

/**
 * The database write of `upsert`: with the flag on and a database open, the record's stored
 * document replaces the one with its id. Completes with the write; a failed write is not retried
 * and rejects, so that the page's handler of unhandled errors logs it.
 */
export function writeRecord<C extends CollectionName>(
  collection: C,
  record: CollectionRecords[C],
): Promise<void> {
  const database = documentStore.storage;
  if (!database || !persistenceEnabled()) return Promise.resolve();
  const document = serializers[collection](record);
  lastStored.set(record, document);
  const target = database[collection] as unknown as RxCollection<StoredDocuments[C]>;
  return track(database, target.incrementalUpsert(document));
}

/** Counts a database operation as pending until it ends, so the database is not closed under it. */
function track(database: UserDatabase, operation: Promise<unknown>): Promise<void> {
  let pending = pendingWrites.get(database);
  if (!pending) pendingWrites.set(database, (pending = new Set()));
  pending.add(operation);
  const done = () => void pending.delete(operation);
  operation.then(done, done);
  return operation.then(() => undefined);
}

/**
 * The database part of `remove`: a record the user let go of (a cancelled consultation) must not
 * come back at the next sign-in, so its stored copy goes too, after the writes already on their
 * way (which would otherwise put it back).
 */
export function deleteRecord(collection: CollectionName, id: string): Promise<void> {
  const database = documentStore.storage;
  if (!database) return Promise.resolve();
  const earlier = [...(pendingWrites.get(database) ?? [])];
  const target = database[collection] as unknown as RxCollection<object>;
  return track(
    database,
    Promise.allSettled(earlier).then(() => target.bulkRemove([id])),
  );
}

/**
 * Keeps a record's stored copy current: every change of the record, also inside the records it
 * holds (recorder, documents, source), is written at most once per 200 ms, the first change after
 * a quiet spell at once, as long as the store holds this very record. A change that leaves the
 * stored document as it was writes nothing.
 */
export function persistOnChange<C extends CollectionName>(
  record: CollectionRecords[C],
  collection: C,
): void {
  let lastWriteAt = Number.NEGATIVE_INFINITY;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const held = () => documentStore.state[collection].get(record.id) === record;

  function write(): void {
    timer = undefined;
    lastWriteAt = performance.now();
    if (!held()) {
      // Removed, or dropped at a change of user: it never comes back, so stop watching.
      unsubscribe();
      return;
    }
    // Without a database (the flag off) there is nothing to compare with or write to.
    if (!documentStore.storage) return;
    try {
      if (dequal(serializers[collection](record), lastStored.get(record))) return;
    } catch (error) {
      // A record that cannot be put in its stored form is logged; the page goes on.
      platform.logger.error(error);
      return;
    }
    void documentStore.upsert(collection, record);
  }

  const unsubscribe = subscribe(record, () => {
    if (timer !== undefined) return;
    const wait = lastWriteAt + persistThrottleMs - performance.now();
    if (wait <= 0) write();
    else timer = setTimeout(write, wait);
  });
}

// --- change of user ----------------------------------------------------------------------------

async function closeDatabase(database: UserDatabase): Promise<void> {
  await Promise.allSettled([...(pendingWrites.get(database) ?? [])]);
  await database.close();
}

type StoredCollections = { [C in CollectionName]: StoredDocuments[C][] };

async function readAll(database: UserDatabase): Promise<StoredCollections> {
  const read = async <C extends CollectionName>(collection: C) => {
    const target = database[collection] as unknown as RxCollection<StoredDocuments[C]>;
    const documents = await target.find().exec();
    return documents.map((document) => document.toMutableJSON());
  };
  return {
    codesSuggestions: await read("codesSuggestions"),
    consultations: await read("consultations"),
    contexts: await read("contexts"),
    dictations: await read("dictations"),
    letters: await read("letters"),
    summaries: await read("summaries"),
    transcriptions: await read("transcriptions"),
  };
}

/** Rebuilds one collection's records, oldest first, and puts them into its map. */
function restoreCollection<C extends CollectionName>(
  collection: C,
  documents: StoredDocuments[C][],
): CollectionRecords[C][] {
  const rebuilt: CollectionRecords[C][] = [];
  for (const document of documents) {
    try {
      rebuilt.push(deserializers[collection](document));
    } catch (failure) {
      // Say, a consultation whose context is not held: left out, the others still load.
      platform.logger.error(
        new Error(`A stored record of ${collection} could not be restored`, { cause: failure }),
      );
    }
  }
  rebuilt.sort((a, b) => a.createdAt.getTime() - b.createdAt.getTime());
  const map = documentStore.state[collection] as Map<string, CollectionRecords[C]>;
  // A record held already (the flag turned on again in the same session) is newer than its
  // stored copy and stays.
  const added = rebuilt.filter((record) => !map.has(record.id));
  for (const record of added) map.set(record.id, record);
  return added;
}

/**
 * Puts the stored records back into the store as live records, in one step, and writes the
 * records made in memory before the database was open (the flag arrived after the user).
 */
function restoreRecords(stored: StoredCollections): void {
  const unsaved = collectionNames.flatMap((collection) =>
    [...documentStore.state[collection].values()].map((record) => [collection, record] as const),
  );
  const restored: [CollectionName, CollectionRecords[CollectionName]][] = [];
  for (const collection of restoreOrder) {
    const records = restoreCollection(collection, stored[collection] as never);
    for (const record of records) restored.push([collection, record]);
  }
  for (const collection of ["summaries", "letters"] as const) {
    for (const document of documentStore.state[collection].values()) {
      const consultation = documentStore.findOne({ id: document.scopeId }, "consultations");
      if (consultation && document.source) {
        document.source.consultationMetadata = JSON.parse(
          JSON.stringify(consultation.metadata),
        ) as typeof consultation.metadata;
      }
    }
  }
  // Not written back as they are; their later changes are written like any record's.
  for (const [collection, record] of restored) {
    lastStored.set(record, serializers[collection](record as never));
    persistOnChange(record, collection);
  }
  for (const [collection, record] of unsaved) {
    try {
      writeRecord(collection, record as never).catch(logFailure);
    } catch (failure) {
      logFailure(failure);
    }
  }
}

/** Orders the changes: each closes the previous database before the next one opens. */
let transition: Promise<void> = Promise.resolve();
let turn = 0;
let signedInUser: unknown = null;
/** The user whose database is open or being opened; none while persistence is off. */
let databaseUser: unknown = null;

/**
 * The persistence part of a change of the signed-in user, after the store was emptied: the
 * previous database is closed, and with the flag on the user's database is opened and their
 * records restored.
 */
export function switchUserDatabase(user: unknown): void {
  signedInUser = user;
  followUserAndFlag(true);
}

/**
 * At every change of the flags. They arrive after the user at sign-in (both are fetched at
 * once), so the flag turning on opens the signed-in user's database and restores their records
 * then; turning off closes it, and nothing more is written.
 */
export function followPersistenceFlag(): void {
  followUserAndFlag(false);
}

/**
 * Opens the database of the signed-in user while the flag is on, and none otherwise. A database
 * that cannot be opened or read is logged and the store works in memory only until the next
 * change of user or of the flag.
 */
function followUserAndFlag(userChanged: boolean): void {
  const user = signedInUser;
  const wanted = user !== null && user !== undefined && persistenceEnabled();
  if (!userChanged && (wanted ? databaseUser === user : databaseUser === null)) return;
  const current = ++turn;
  const previous = documentStore.storage;
  documentStore.storage = null;
  databaseUser = wanted ? user : null;
  transition = transition.then(async () => {
    if (previous) await closeDatabase(previous).catch(logFailure);
    if (!wanted || current !== turn) return;
    let database: UserDatabase | null = null;
    try {
      database = await openUserDatabase(user);
      if (!database) return;
      const stored = await readAll(database);
      if (current !== turn) {
        await closeDatabase(database);
        return;
      }
      documentStore.storage = database;
      restoreRecords(stored);
    } catch (failure) {
      logFailure(failure);
      if (documentStore.storage === database) documentStore.storage = null;
      if (database) await closeDatabase(database).catch(logFailure);
    }
  });
}

/**
 * Settles once the latest change of user or flag has closed the previous database and opened
 * and restored the new one (or found nothing to open).
 */
export function documentStoreReady(): Promise<void> {
  return transition;
}
