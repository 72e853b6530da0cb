// Local persistence: with the flag "feature-local-storage" on, the signed-in user's own document
// database, which the document store writes every record it holds to, and whose stored documents
// are read back at the next sign-in of that user and handed on to be rebuilt as live records.
// It knows records only by their stored form: it never reaches into the store.
import { dequal } from "dequal";
import type { RxCollection, RxDatabase } from "rxdb";
import { platform } from "../platform";
import { FeatureFlag, isFeatureEnabled } from "../session";
import { collectionSchemas, type StoredDocuments } from "./schemas";
import {
  serializeCodesSuggestion,
  serializeConsultation,
  serializeContext,
  serializeDictation,
  serializeLetter,
  serializeSummary,
  serializeTranscription,
} from "./serializers";
import type { CollectionName, CollectionRecords } from "./types";

export type UserDatabaseCollections = {
  [C in CollectionName]: RxCollection<StoredDocuments[C]>;
};
export type UserDatabase = RxDatabase<UserDatabaseCollections>;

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

/** The open database of the signed-in user; none without a user or with the flag off. */
let storage: UserDatabase | null = null;
/** The stored document last written or read for each record, so unchanged copies are not rewritten. */
const lastStored = new WeakMap<object, unknown>();
/** Writes in flight per database: a database is closed only once they have ended. */
const pendingWrites = new WeakMap<UserDatabase, Set<Promise<unknown>>>();

/**
 * The database write of `upsert`: with the flag on and a database open, the record's stored
 * document replaces the one with its id. Completes with the write; a failed write is not retried
 * and rejects, so that the page's handler of unhandled errors logs it.
 */
function write<C extends CollectionName>(
  collection: C,
  record: CollectionRecords[C],
): Promise<void> {
  const database = storage;
  if (!database || !persistenceEnabled()) return Promise.resolve();
  const document = serializers[collection](record);
  lastStored.set(record, document);
  const target = database[collection] as unknown as RxCollection<StoredDocuments[C]>;
  return track(database, target.incrementalUpsert(document));
}

/** The write of a changed record: nothing when its stored document is the one last written. */
function writeChange<C extends CollectionName>(collection: C, record: CollectionRecords[C]): void {
  // Without a database (the flag off) there is nothing to compare with or write to.
  if (!storage) return;
  try {
    if (dequal(serializers[collection](record), lastStored.get(record))) return;
  } catch (error) {
    // A record that cannot be put in its stored form is logged; the page goes on.
    platform.logger.error(error);
    return;
  }
  void write(collection, record);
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
function remove(collection: CollectionName, id: string): Promise<void> {
  const database = storage;
  if (!database) return Promise.resolve();
  const earlier = [...(pendingWrites.get(database) ?? [])];
  const target = database[collection] as unknown as RxCollection<object>;
  return track(
    database,
    Promise.allSettled(earlier).then(() => target.bulkRemove([id])),
  );
}

/** What the document store writes through. */
export const databasePersistence = {
  get storage(): UserDatabase | null {
    return storage;
  },
  write,
  writeChange,
  remove,
};

/** A record rebuilt from its stored document: what the database holds is its stored copy. */
export function markStored<C extends CollectionName>(
  collection: C,
  record: CollectionRecords[C],
): void {
  lastStored.set(record, serializers[collection](record));
}

// --- change of user ----------------------------------------------------------------------------

async function closeDatabase(database: UserDatabase): Promise<void> {
  await Promise.allSettled([...(pendingWrites.get(database) ?? [])]);
  await database.close();
}

export type StoredCollections = { [C in CollectionName]: StoredDocuments[C][] };

/** Takes the stored documents of a database just opened and rebuilds the records in them. */
export type RestoreStored = (stored: StoredCollections) => void;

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

/** Orders the changes: each closes the previous database before the next one opens. */
let transition: Promise<void> = Promise.resolve();
let turn = 0;
let signedInUser: unknown = null;
/** The user whose database is open or being opened; none while persistence is off. */
let databaseUser: unknown = null;

/**
 * The persistence part of a change of the signed-in user, after the store was emptied: the
 * previous database is closed, and with the flag on the user's database is opened and its stored
 * documents handed to `restore`.
 */
export function switchUserDatabase(user: unknown, restore: RestoreStored): void {
  signedInUser = user;
  followUserAndFlag(true, restore);
}

/**
 * At every change of the flags. They arrive after the user at sign-in (both are fetched at
 * once), so the flag turning on opens the signed-in user's database and hands its stored
 * documents to `restore` then; turning off closes it, and nothing more is written.
 */
export function followPersistenceFlag(restore: RestoreStored): void {
  followUserAndFlag(false, restore);
}

/**
 * Opens the database of the signed-in user while the flag is on, and none otherwise. A database
 * that cannot be opened or read is logged and the store works in memory only until the next
 * change of user or of the flag.
 */
function followUserAndFlag(userChanged: boolean, restore: RestoreStored): void {
  const user = signedInUser;
  const wanted = user !== null && user !== undefined && persistenceEnabled();
  if (!userChanged && (wanted ? databaseUser === user : databaseUser === null)) return;
  const current = ++turn;
  const previous = storage;
  storage = null;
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
      storage = database;
      restore(stored);
    } catch (failure) {
      logFailure(failure);
      if (storage === database) storage = null;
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
