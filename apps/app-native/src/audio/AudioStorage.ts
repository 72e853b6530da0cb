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
}

export type AudioMetadataFields = Omit<AudioMetadata, "id" | "createdAt">;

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
 * until transcribed, pruned by age, or cleared. Shared by every user of the machine.
 */
export class AudioStorage {
  /** Each inserted blob, for 30 s after its insert. */
  readonly dataCache = new Map<string, Blob>();
  readonly dbInit: Promise<IDBDatabase>;
  private readonly now: () => number;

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

  async insert(data: Blob, fields: AudioMetadataFields): Promise<string> {
    const db = await this.dbInit;
    const id = nanoid();
    const metadata: AudioMetadata = {
      ...fields,
      id,
      createdAt: new Date(this.now()).toISOString(),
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

  /** Every entry, newest first. */
  async list(): Promise<AudioMetadata[]> {
    const db = await this.dbInit;
    const all = await requestResult<AudioMetadata[]>(
      db.transaction(METADATA, "readonly").objectStore(METADATA).getAll() as IDBRequest<
        AudioMetadata[]
      >,
    );
    return all.sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
  }

  async get(id: string): Promise<AudioMetadata | undefined> {
    const db = await this.dbInit;
    return requestResult<AudioMetadata | undefined>(
      db.transaction(METADATA, "readonly").objectStore(METADATA).get(id) as IDBRequest<
        AudioMetadata | undefined
      >,
    );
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

  /** Deletes every entry created at or before now minus `hours`, in one transaction. */
  async prune(hours: number): Promise<true> {
    const db = await this.dbInit;
    const cutoff = new Date(this.now() - hours * HOUR_MS).toISOString();
    const transaction = db.transaction([METADATA, DATA], "readwrite");
    const done = transactionDone(transaction);
    const data = transaction.objectStore(DATA);
    const walk = transaction
      .objectStore(METADATA)
      .index(CREATED_AT)
      .openCursor(IDBKeyRange.upperBound(cutoff));
    walk.onsuccess = () => {
      const cursor = walk.result;
      if (!cursor) return;
      const { id } = cursor.value as AudioMetadata;
      this.dataCache.delete(id);
      cursor.delete();
      data.delete(id);
      cursor.continue();
    };
    await done;
    return true;
  }

  async clear(): Promise<true> {
    this.dataCache.clear();
    const db = await this.dbInit;
    const transaction = db.transaction([METADATA, DATA], "readwrite");
    const done = transactionDone(transaction);
    transaction.objectStore(METADATA).clear();
    transaction.objectStore(DATA).clear();
    await done;
    return true;
  }
}

/** The page's one store, opened as the front end's code loads. */
export const audioStorage = new AudioStorage();
