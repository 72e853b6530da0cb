// The store at every change of the signed-in user: emptied, and, with local persistence on, filled
// again with the user's records rebuilt from their database.
import { subscribeKey } from "valtio/vanilla/utils";
import { platform } from "../platform";
import { featureFlagStore, userStore } from "../session";
import { deserializers, restoreOrder } from "./deserializers";
import { documentStore, persistOnChange, storeRecordings } from "./documentStore";
import {
  databasePersistence,
  followPersistenceFlag,
  markStored,
  switchUserDatabase,
  type StoredCollections,
} from "./persistence";
import {
  collectionNames,
  type CollectionName,
  type CollectionRecords,
  type ConsultationMetadata,
} from "./types";

const logFailure = (failure: unknown): void => platform.logger.error(failure);

/** Rebuilds one collection's records, oldest first, and puts them into its map. */
function restoreCollection<C extends CollectionName>(
  collection: C,
  documents: StoredCollections[C],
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

/** A summary or letter is sent with the metadata of the consultation that owns it. */
function linkConsultationMetadata(): void {
  for (const collection of ["summaries", "letters"] as const) {
    for (const document of documentStore.state[collection].values()) {
      const consultation = documentStore.findOne({ id: document.scopeId }, "consultations");
      if (consultation && document.source) {
        document.source.consultationMetadata = JSON.parse(
          JSON.stringify(consultation.metadata),
        ) as ConsultationMetadata;
      }
    }
  }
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
    const records = restoreCollection(collection, stored[collection]);
    for (const record of records) restored.push([collection, record]);
  }
  linkConsultationMetadata();
  // Not written back as they are; their later changes are written like any record's.
  for (const [collection, record] of restored) {
    markStored(collection, record as never);
    persistOnChange(record as never, collection);
  }
  for (const [collection, record] of unsaved) {
    try {
      databasePersistence.write(collection, record as never).catch(logFailure);
    } catch (failure) {
      logFailure(failure);
    }
  }
}

/**
 * At every change of the signed-in user: no record of one user stays for the next. With local
 * persistence on, the user's database is then opened and their records restored, asynchronously
 * (`documentStoreReady` settles once that is done).
 */
export function hydrateDocumentStore(user: unknown): void {
  // A session can end without asking (it expired, another user signed in): recorders of records
  // let go must still stop, keep their audio and give back the microphone.
  storeRecordings().catch(logFailure);
  documentStore.clear();
  switchUserDatabase(user, restoreRecords);
}

/**
 * Empties the store at every change of `userStore.user`, and follows the local-storage flag
 * whenever the flags change; returns the unsubscribe.
 */
export function startDocumentStore(): () => void {
  // In sync: a sign-out and a sign-in in the same step are two changes, each emptying the store.
  const stopUser = subscribeKey(userStore, "user", (user) => hydrateDocumentStore(user), true);
  const stopFlags = subscribeKey(
    featureFlagStore,
    "featureFlags",
    () => followPersistenceFlag(restoreRecords),
    true,
  );
  return () => {
    stopUser();
    stopFlags();
  };
}
