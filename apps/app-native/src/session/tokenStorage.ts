// The session's stored token record, kept in the protected store under "auth:token".
import type { TokenResponse } from "./api-types";
import { platformSecretStore, type SecretStore } from "./secretStore";

export type { TokenResponse };

/** The identity provider's answer as received, plus `expires_at` (ms since the epoch). */
export interface TokenRecord extends TokenResponse {
  expires_at: number;
}

export const tokenStorageKey = "auth:token";

const requiredKeys = ["access_token", "expires_at", "scope"] as const;

/** A stored text as a record, or null when it does not parse or lacks a required key. */
export function readTokenRecord(text: string): TokenRecord | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  return asTokenRecord(value);
}

/** A value as a record, or null when it is no object or lacks a required key. */
export function asTokenRecord(value: unknown): TokenRecord | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const record = value as Record<string, unknown>;
  for (const key of requiredKeys) {
    const field = record[key];
    if (field === undefined || field === null || field === "") return null;
  }
  return record as TokenRecord;
}

export class TokenStorage {
  /** The record's key. */
  readonly path = tokenStorageKey;
  private queue: Promise<unknown> = Promise.resolve();

  /**
   * @param storage the protected store
   * @param legacyStorage where earlier installations kept the record in clear
   */
  constructor(
    public storage: SecretStore,
    private readonly legacyStorage: () => Storage | undefined = () => globalThis.localStorage,
  ) {}

  /**
   * Runs store operations one after another in call order: the host runs each call as a task of
   * its own, so a delete sent right after a write could otherwise overtake it.
   */
  private serial<T>(operation: () => Promise<T>): Promise<T> {
    const result = this.queue.then(operation, operation);
    this.queue = result.catch(() => undefined);
    return result;
  }

  /** The stored record or null; a damaged record is deleted. */
  getToken(): Promise<TokenRecord | null> {
    return this.serial(async () => {
      const text = await this.storage.get(this.path);
      if (text === null) return this.moveLegacyRecord();
      const record = readTokenRecord(text);
      if (!record) await this.storage.delete(this.path);
      return record;
    });
  }

  setToken(record: TokenRecord): Promise<void> {
    return this.serial(() => this.storage.set(this.path, JSON.stringify(record)));
  }

  clearToken(): Promise<void> {
    return this.serial(() => this.storage.delete(this.path));
  }

  /**
   * Deletes the stored record only while it still holds accessToken: the other window may have
   * stored a newer record meanwhile, which must survive this window's failed refresh.
   */
  clearTokenIfHolds(accessToken: string): Promise<void> {
    return this.serial(async () => {
      const text = await this.storage.get(this.path);
      if (text === null) return;
      const record = readTokenRecord(text);
      if (!record || record.access_token === accessToken) await this.storage.delete(this.path);
    });
  }

  /** A record an earlier installation left in local storage moves into the protected store. */
  private async moveLegacyRecord(): Promise<TokenRecord | null> {
    const legacy = this.legacyStorage();
    const text = legacy?.getItem(this.path) ?? null;
    if (text === null) return null;
    const record = readTokenRecord(text);
    // Stored first: if that fails the entry stays for the next attempt.
    if (record) await this.storage.set(this.path, JSON.stringify(record));
    legacy?.removeItem(this.path);
    return record;
  }
}

/** The one shared instance. */
export const tokenStorage = new TokenStorage(platformSecretStore);

/** A copy of the answer with `expires_at` = now + `expires_in` seconds. */
export function withExpiresAt<T extends { expires_in?: unknown }>(
  answer: T,
): T & { expires_at: number } {
  return { ...answer, expires_at: Date.now() + Number(answer.expires_in) * 1000 };
}

export function isTokenExpired(record: Pick<TokenRecord, "expires_at">): boolean {
  return record.expires_at < Date.now();
}
