import { Blob as NodeBlob } from "node:buffer";
import { IDBFactory } from "fake-indexeddb";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AudioStorage, DATA_CACHE_MS } from "./AudioStorage";

const DAY_MS = 24 * 3_600_000;
const T0 = Date.parse("2026-03-02T09:15:30.250Z");

function makeStorage(start = T0) {
  let now = start;
  const factory = new IDBFactory();
  const storage = new AudioStorage({ indexedDB: factory, now: () => now });
  storage.setOwner("u1");
  return {
    storage,
    factory,
    setNow: (value: number) => void (now = value),
  };
}

// Node's Blob, which IndexedDB's structured clone keeps (the test DOM's own Blob it cannot clone).
const makeBlob = (parts: string[], type: string) =>
  new NodeBlob(parts, { type }) as unknown as Blob;
const mp3 = (text: string) => makeBlob([text], "audio/mpeg");

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("AudioStorage", () => {
  it("stores a recording's metadata and audio under a new id", async () => {
    const { storage } = makeStorage();
    const peaks = new Float32Array([0.5, 0.25, 0.0001]);
    const id = await storage.insert(mp3("abc"), { durationMs: 1500, peaks });
    expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    const metadata = await storage.get(id);
    expect(metadata).toEqual({
      id,
      createdAt: "2026-03-02T09:15:30.250Z",
      durationMs: 1500,
      peaks,
      ownerId: "u1",
    });
    expect(metadata?.peaks).toBeInstanceOf(Float32Array);
    expect(metadata).not.toHaveProperty("filePath");

    const dropped = await storage.insert(makeBlob([], "audio/mpeg"), {
      filePath: "/home/a b/visit.mp3",
      durationMs: 300000,
    });
    expect(await storage.get(dropped)).toEqual({
      id: dropped,
      createdAt: "2026-03-02T09:15:30.250Z",
      filePath: "/home/a b/visit.mp3",
      durationMs: 300000,
      ownerId: "u1",
    });
  });

  it("answers getData from memory for 30 s after the insert, then from the database", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { storage } = makeStorage();
    const blob = mp3("ID3-less bytes");
    const id = await storage.insert(blob, { durationMs: 1000, peaks: new Float32Array([0.1]) });
    expect(await storage.getData(id)).toBe(blob);
    vi.advanceTimersByTime(DATA_CACHE_MS - 1);
    expect(await storage.getData(id)).toBe(blob);
    vi.advanceTimersByTime(1_001);
    const stored = await storage.getData(id);
    expect(stored).not.toBe(blob);
    expect(stored?.type).toBe("audio/mpeg");
    expect(await stored?.text()).toBe("ID3-less bytes");
  });

  it("resolves nothing for unknown ids and true for deleting one", async () => {
    const { storage } = makeStorage();
    expect(await storage.get("nope")).toBeUndefined();
    expect(await storage.getData("nope")).toBeUndefined();
    expect(await storage.delete("nope")).toBe(true);
  });

  it("deletes an entry from both stores and from the cache at once", async () => {
    const { storage } = makeStorage();
    const id = await storage.insert(mp3("x"), { durationMs: 10 });
    const other = await storage.insert(mp3("y"), { durationMs: 20 });
    expect(await storage.delete(id)).toBe(true);
    expect(storage.dataCache.has(id)).toBe(false);
    expect(await storage.get(id)).toBeUndefined();
    expect(await storage.getData(id)).toBeUndefined();
    expect((await storage.list()).map((entry) => entry.id)).toEqual([other]);
  });

  it("lists nothing when empty and entries newest first", async () => {
    const { storage, setNow } = makeStorage();
    expect(await storage.list()).toEqual([]);
    const ids: string[] = [];
    for (const offset of [5_000, 0, 60_000, 1]) {
      setNow(T0 + offset);
      ids.push(await storage.insert(mp3(String(offset)), { durationMs: offset }));
    }
    const listed = await storage.list();
    expect(listed.map((entry) => entry.durationMs)).toEqual([60_000, 5_000, 1, 0]);
  });

  it("prunes entries created at or before the cut-off, in one transaction, and keeps younger ones", async () => {
    const { storage, setNow } = makeStorage();
    const now = T0 + DAY_MS;
    const insertAt = async (at: number, name: string) => {
      setNow(at);
      return { name, id: await storage.insert(mp3(name), { durationMs: 1 }) };
    };
    const entries = [
      await insertAt(now - 3 * DAY_MS, "three days old"),
      await insertAt(now - DAY_MS, "exactly 24 h old"),
      await insertAt(now - DAY_MS + 1, "1 ms younger"),
      await insertAt(now - 60_000, "a minute old"),
    ];
    setNow(now);
    const db = await storage.dbInit;
    const transaction = vi.spyOn(db, "transaction");

    expect(await storage.prune(24)).toBe(true);
    expect(transaction).toHaveBeenCalledTimes(1);

    const kept = (await storage.list()).map((entry) => entry.id);
    const byName = Object.fromEntries(entries.map((entry) => [entry.name, entry.id]));
    expect(kept).toEqual([byName["a minute old"], byName["1 ms younger"]]);
    for (const name of ["three days old", "exactly 24 h old"]) {
      expect(storage.dataCache.has(byName[name])).toBe(false); // not served from memory either
      expect(await storage.getData(byName[name])).toBeUndefined();
      expect(await storage.get(byName[name])).toBeUndefined();
    }
    expect(await (await storage.getData(byName["1 ms younger"]))?.text()).toBe("1 ms younger");
  });

  it("clears both stores and the cache", async () => {
    const { storage } = makeStorage();
    const id = await storage.insert(mp3("x"), { durationMs: 10 });
    await storage.insert(mp3("y"), { durationMs: 20 });
    expect(await storage.clear()).toBe(true);
    expect(storage.dataCache.size).toBe(0);
    expect(await storage.list()).toEqual([]);
    expect(await storage.getData(id)).toBeUndefined();
  });

  it("shows, clears and prunes each user's own entries; entries without an owner are no one's", async () => {
    const { storage, setNow } = makeStorage();
    const now = T0 + 10 * DAY_MS;
    const insertAs = async (owner: string | undefined, daysOld: number) => {
      storage.setOwner(owner);
      setNow(now - daysOld * DAY_MS);
      return storage.insert(mp3(`${owner}-${daysOld}`), { durationMs: daysOld });
    };
    const mine = [await insertAs("u1", 0), await insertAs("u1", 2)];
    const theirs = [await insertAs("u2", 0), await insertAs("u2", 2), await insertAs("u2", 8)];
    const nobodys = [await insertAs(undefined, 0), await insertAs(undefined, 2)];
    setNow(now);

    // Seven entries in the shared database, whoever asks.
    const db = await storage.dbInit;
    expect(
      await new Promise((resolve) => {
        const all = db.transaction("metadata").objectStore("metadata").getAll();
        all.onsuccess = () => resolve(all.result.length);
      }),
    ).toBe(7);

    for (const [owner, ids] of [
      ["u1", mine],
      ["u2", theirs],
      [undefined, []],
    ] as const) {
      storage.setOwner(owner);
      expect((await storage.list()).map((entry) => entry.id).sort()).toEqual([...ids].sort());
    }
    storage.setOwner("u1");
    expect(await storage.getOwn(theirs[0])).toBeUndefined();
    expect(await storage.getOwn(nobodys[0])).toBeUndefined();
    expect(await storage.getOwn(mine[0])).toMatchObject({ ownerId: "u1" });

    // u1's 24 h: u1's two-day-old entry goes; the unowned one by 24 h; u2's only past 7 days.
    await storage.prune(24, { unownedHours: 24, otherOwnersHours: 168 });
    expect((await storage.list()).map((entry) => entry.id)).toEqual([mine[0]]);
    storage.setOwner("u2");
    expect((await storage.list()).map((entry) => entry.id)).toEqual([theirs[0], theirs[1]]);

    // Clearing takes u2's own only.
    storage.setOwner("u2");
    await storage.clear();
    expect(await storage.list()).toEqual([]);
    storage.setOwner("u1");
    expect((await storage.list()).map((entry) => entry.id)).toEqual([mine[0]]);
    expect(await storage.getData(nobodys[0])).toBeInstanceOf(Object);
    expect(await storage.getData(nobodys[1])).toBeUndefined();
  });

  it("reports a database it cannot open and fails every operation with that error", async () => {
    const factory = new IDBFactory();
    // A newer version of the database already exists: opening version 1 fails.
    await new Promise<void>((resolve, reject) => {
      const request = factory.open("AudioStorage", 2);
      request.onsuccess = () => {
        request.result.close();
        resolve();
      };
      request.onerror = () => reject(request.error ?? new Error("open failed"));
    });
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const storage = new AudioStorage({ indexedDB: factory });
    const failure = await storage.dbInit.catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).name).toBe("VersionError");
    expect(consoleError).toHaveBeenCalledWith("Failed to open AudioStorage database", failure);

    const operations: [string, () => Promise<unknown>][] = [
      ["insert", () => storage.insert(mp3("x"), { durationMs: 1 })],
      ["list", () => storage.list()],
      ["get", () => storage.get("a")],
      ["getData", () => storage.getData("a")],
      ["delete", () => storage.delete("a")],
      ["prune", () => storage.prune(24)],
      ["clear", () => storage.clear()],
    ];
    for (const [, operation] of operations) await expect(operation()).rejects.toBe(failure);
    expect(storage.dataCache.size).toBe(0);
  });
});
