import { afterEach, describe, expect, it } from "vitest";
import type { SecretStore } from "./secretStore";
import { createMemorySecretStore } from "./testing/fakes";
import { readTokenRecord, TokenStorage } from "./tokenStorage";

const record = {
  access_token: "a",
  refresh_token: "r",
  expires_in: 60,
  token_type: "bearer",
  scope: "s",
  expires_at: 5,
};

afterEach(() => localStorage.clear());

describe("TokenStorage", () => {
  it.each([
    { case: "a complete record", text: JSON.stringify(record), kept: true },
    { case: "no scope", text: JSON.stringify({ ...record, scope: undefined }), kept: false },
    { case: "empty scope", text: JSON.stringify({ ...record, scope: "" }), kept: false },
    { case: "no expires_at", text: JSON.stringify({ ...record, expires_at: null }), kept: false },
    {
      case: "empty access token",
      text: JSON.stringify({ ...record, access_token: "" }),
      kept: false,
    },
    { case: "not JSON", text: "{", kept: false },
    { case: "an array", text: "[]", kept: false },
  ])("getToken with $case", async ({ text, kept }) => {
    const secrets = createMemorySecretStore({ "auth:token": text });
    const storage = new TokenStorage(secrets.store);
    const got = await storage.getToken();
    expect(got === null).toBe(!kept);
    expect(secrets.values.has("auth:token")).toBe(kept);
  });

  it("moves a record from local storage into the protected store once", async () => {
    localStorage.setItem("auth:token", JSON.stringify(record));
    const secrets = createMemorySecretStore();
    const storage = new TokenStorage(secrets.store);
    expect(await storage.getToken()).toEqual(record);
    expect(localStorage.getItem("auth:token")).toBeNull();
    expect(readTokenRecord(secrets.values.get("auth:token")!)).toEqual(record);
    expect(await storage.getToken()).toEqual(record);
    expect(secrets.operations).toEqual(["get auth:token", "set auth:token", "get auth:token"]);
  });

  it("drops a damaged local-storage record without storing it", async () => {
    localStorage.setItem("auth:token", JSON.stringify({ ...record, scope: "" }));
    const secrets = createMemorySecretStore();
    expect(await new TokenStorage(secrets.store).getToken()).toBeNull();
    expect(localStorage.getItem("auth:token")).toBeNull();
    expect(secrets.values.size).toBe(0);
  });

  it("keeps the local-storage record when the protected store refuses it", async () => {
    localStorage.setItem("auth:token", JSON.stringify(record));
    const failing: SecretStore = {
      get: () => Promise.resolve(null),
      set: () => Promise.reject(new Error("store unavailable")),
      delete: () => Promise.resolve(),
    };
    await expect(new TokenStorage(failing).getToken()).rejects.toThrow("store unavailable");
    expect(localStorage.getItem("auth:token")).not.toBeNull();
  });

  it("runs operations in call order even when the host answers out of order", async () => {
    // The host runs each command as a task of its own: a slow write must not land after the
    // delete that followed it.
    const values = new Map<string, string>();
    const log: string[] = [];
    const slowFirst: SecretStore = {
      get: (key) => Promise.resolve(values.get(key) ?? null),
      set: async (key, value) => {
        log.push("set begins");
        await new Promise((resolve) => setTimeout(resolve, 20));
        values.set(key, value);
        log.push("set ends");
      },
      delete: (key) => {
        log.push("delete");
        values.delete(key);
        return Promise.resolve();
      },
    };
    const storage = new TokenStorage(slowFirst);
    const writing = storage.setToken(record);
    const clearing = storage.clearToken();
    await Promise.all([writing, clearing]);
    expect(log).toEqual(["set begins", "set ends", "delete"]);
    expect(values.size).toBe(0);
  });
});
