import { nanoid } from "nanoid";

/** One recording or dropped audio file. */
export interface AudioMetadata {
  /** 21 random URL-safe characters, no type prefix. */
  id: string;
  /** ISO 8601 in UTC with milliseconds and "Z": text order is time order. */
  createdAt: string;
  durationMs: number;
  /** Recordings only: one level per half second. */
  peaks?: Float32Array;
  /** Files dropped from disk only: the absolute path. */
  filePath?: string;
  /** The user who made it; absent on entries made before recordings had owners. */
  ownerId?: string;
}

export type AudioMetadataFields = Omit<AudioMetadata, "id" | "createdAt" | "ownerId">;

/** How long the entries that are not the current user's own are kept by `prune`. */
export interface OtherRetention {
  /** Entries without an owner. */
  unownedHours: number;
  /** Entries of other users: the longest retention any user has, so none goes before its time. */
  otherOwnersHours: number;
}

interface AudioDataRecord {
  id: string;
  data: Blob;
}

export interface AudioStorageOptions {
  indexedDB?: IDBFactory;
  name?: string;
  /** Wall clock in milliseconds. */
  now?: () => number;
}

const DB_VERSION = 1;
const METADATA = "metadata";
const DATA = "data";
const CREATED_AT = "createdAt";
/** How long `getData` answers an insert's blob from memory. */
export const DATA_CACHE_MS = 30_000;
const HOUR_MS = 3_600_000;

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error("IndexedDB request failed"));
  });
}

function transactionDone(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () =>
      reject(transaction.error ?? new Error("IndexedDB transaction failed"));
    transaction.onabort = () =>
      reject(transaction.error ?? new DOMException("aborted", "AbortError"));
  });
}

/**
 * The audio of recordings and dropped files, kept in the web view's IndexedDB ("AudioStorage")
 * until transcribed, pruned by age, or cleared. The database is shared by every user of the
 * machine, but each entry belongs to the user who made it: listing, clearing and `getOwn` see
 * only the current owner's entries, so one clinician's recordings never reach the next.
 */
export class AudioStorage {
  /** Each inserted blob, for 30 s after its insert. */
  readonly dataCache = new Map<string, Blob>();
  readonly dbInit: Promise<IDBDatabase>;
  private readonly now: () => number;
  /** The signed-in user's id; none while signed out. */
  private owner: string | undefined;

  constructor(options: AudioStorageOptions = {}) {
    this.now = options.now ?? Date.now;
    this.dbInit = this.open(
      options.indexedDB ?? globalThis.indexedDB,
      options.name ?? "AudioStorage",
    );
    // Every operation meets a failed opening; nobody need wait for it to be reported.
    this.dbInit.catch(() => undefined);
  }

  private async open(factory: IDBFactory | undefined, name: string): Promise<IDBDatabase> {
    try {
      if (!factory) throw new Error("IndexedDB is not available");
      const request = factory.open(name, DB_VERSION);
      request.onupgradeneeded = () => {
        const db = request.result;
        const metadata = db.createObjectStore(METADATA, { keyPath: "id" });
        metadata.createIndex(CREATED_AT, CREATED_AT, { unique: false });
        db.createObjectStore(DATA, { keyPath: "id" });
      };
      return await requestResult(request);
    } catch (error) {
      console.error("Failed to open AudioStorage database", error);
      throw error;
    }
  }

  /** The user whose entries the store shows from now on, and who owns new entries. */
  setOwner(ownerId: string | undefined): void {
    this.owner = ownerId;
  }

  private isOwn(entry: AudioMetadata | undefined): entry is AudioMetadata {
    return entry !== undefined && this.owner !== undefined && entry.ownerId === this.owner;
  }

  async insert(data: Blob, fields: AudioMetadataFields): Promise<string> {
    // Taken before the wait: the entry belongs to whoever made it, even if the user changes.
    const ownerId = this.owner;
    const db = await this.dbInit;
    const id = nanoid();
    const metadata: AudioMetadata = {
      ...fields,
      id,
      createdAt: new Date(this.now()).toISOString(),
      ...(ownerId === undefined ? {} : { ownerId }),
    };
    this.dataCache.set(id, data);
    setTimeout(() => {
      // Only the very blob this insert cached; a later entry under the id is not ours to drop.
      if (this.dataCache.get(id) === data) this.dataCache.delete(id);
    }, DATA_CACHE_MS);
    const transaction = db.transaction([METADATA, DATA], "readwrite");
    const done = transactionDone(transaction);
    transaction.objectStore(METADATA).add(metadata);
    transaction.objectStore(DATA).add({ id, data } satisfies AudioDataRecord);
    await done;
    return id;
  }

  /** The current owner's entries, newest first. */
  async list(): Promise<AudioMetadata[]> {
    const db = await this.dbInit;
    const all = await requestResult<AudioMetadata[]>(
      db.transaction(METADATA, "readonly").objectStore(METADATA).getAll() as IDBRequest<
        AudioMetadata[]
      >,
    );
    return all
      .filter((entry) => this.isOwn(entry))
      .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
  }

  /** The entry's metadata, by the id its maker holds. */
  async get(id: string): Promise<AudioMetadata | undefined> {
    const db = await this.dbInit;
    return requestResult<AudioMetadata | undefined>(
      db.transaction(METADATA, "readonly").objectStore(METADATA).get(id) as IDBRequest<
        AudioMetadata | undefined
      >,
    );
  }

  /** The entry's metadata when it is the current owner's: for ids picked from a list. */
  async getOwn(id: string): Promise<AudioMetadata | undefined> {
    const entry = await this.get(id);
    return this.isOwn(entry) ? entry : undefined;
  }

  async getData(id: string): Promise<Blob | undefined> {
    const cached = this.dataCache.get(id);
    if (cached) return cached;
    const db = await this.dbInit;
    const record = await requestResult<AudioDataRecord | undefined>(
      db.transaction(DATA, "readonly").objectStore(DATA).get(id) as IDBRequest<
        AudioDataRecord | undefined
      >,
    );
    return record?.data;
  }

  async delete(id: string): Promise<true> {
    this.dataCache.delete(id);
    const db = await this.dbInit;
    const transaction = db.transaction([METADATA, DATA], "readwrite");
    const done = transactionDone(transaction);
    transaction.objectStore(METADATA).delete(id);
    transaction.objectStore(DATA).delete(id);
    await done;
    return true;
  }

  /**
   * Deletes, in one transaction, the current owner's entries created at or before now minus
   * `hours`, and the others' by `others` (by default the same age).
   */
  async prune(
    hours: number,
    others: OtherRetention = { unownedHours: hours, otherOwnersHours: hours },
  ): Promise<true> {
    const cutoffOf = (retention: number) =>
      new Date(this.now() - retention * HOUR_MS).toISOString();
    const own = cutoffOf(hours);
    const unowned = cutoffOf(others.unownedHours);
    const otherOwners = cutoffOf(others.otherOwnersHours);
    const cutoffFor = (entry: AudioMetadata) =>
      entry.ownerId === undefined ? unowned : this.isOwn(entry) ? own : otherOwners;
    const latest = [own, unowned, otherOwners].reduce((a, b) => (a > b ? a : b));
    return this.deleteWhere(
      IDBKeyRange.upperBound(latest),
      (entry) => entry.createdAt <= cutoffFor(entry),
    );
  }

  /** Deletes the current owner's entries; nobody's while signed out. */
  async clear(): Promise<true> {
    return this.deleteWhere(null, (entry) => this.isOwn(entry));
  }

  private async deleteWhere(
    range: IDBKeyRange | null,
    matches: (entry: AudioMetadata) => boolean,
  ): Promise<true> {
    const db = await this.dbInit;
    const transaction = db.transaction([METADATA, DATA], "readwrite");
    const done = transactionDone(transaction);
    const data = transaction.objectStore(DATA);
    const walk = transaction.objectStore(METADATA).index(CREATED_AT).openCursor(range);
    walk.onsuccess = () => {
      const cursor = walk.result;
      if (!cursor) return;
      const entry = cursor.value as AudioMetadata;
      if (matches(entry)) {
        this.dataCache.delete(entry.id);
        cursor.delete();
        data.delete(entry.id);
      }
      cursor.continue();
    };
    await done;
    return true;
  }
}

/** The page's one store, opened as the front end's code loads. */
export const audioStorage = new AudioStorage();
