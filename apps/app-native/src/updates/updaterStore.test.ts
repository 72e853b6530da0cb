import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { platform, type Update } from "../platform";
import { authStore, type TokenRecord } from "../session";
import { bindFakePlatform } from "../session/testing/fakes";
import {
  createUpdaterStore,
  UPDATE_CHECK_INTERVAL,
  updaterStoreHandle,
  type UpdaterStoreHandle,
} from "./updaterStore";

const token = (access_token: string) =>
  ({ access_token, expires_at: Date.now() + 3600_000 }) as unknown as TokenRecord;
const offer: Update = { version: "1.4.0", body: "Notes" };

/** The host's update commands; each call answers with what the test queued, else rejects. */
function fakeUpdater() {
  const checks: ((answer: Update | null | Error) => void)[] = [];
  const service = {
    checkForUpdate: vi.fn(
      (accessToken: string) =>
        new Promise<Update | null>((resolve, reject) =>
          checks.push((answer) =>
            answer instanceof Error ? reject(answer) : resolve(accessToken ? answer : null),
          ),
        ),
    ),
    installUpdate: vi.fn((accessToken: string) =>
      accessToken ? Promise.resolve() : Promise.reject(new Error("no token")),
    ),
    relaunch: vi.fn(() => Promise.resolve()),
  };
  return {
    service,
    /** Settles the oldest pending check. */
    answer: async (value: Update | null | Error) => {
      checks.shift()?.(value);
      await flush();
    },
    pending: () => checks.length,
  };
}

/** Lets promises and the store's key subscriptions run. */
const flush = () => vi.advanceTimersByTimeAsync(0);

let updater: ReturnType<typeof fakeUpdater>;
let log: ReturnType<typeof bindFakePlatform>["log"];
let handle: UpdaterStoreHandle | undefined;

beforeAll(() => updaterStoreHandle.dispose()); // the page's own store stays out of these tests

beforeEach(() => {
  vi.useFakeTimers();
  authStore.token = null;
  ({ log } = bindFakePlatform(platform));
  updater = fakeUpdater();
  platform.bind("updater", updater.service);
});

afterEach(() => {
  handle?.dispose();
  handle = undefined;
  authStore.token = null;
  vi.useRealTimers();
});

async function start() {
  handle = createUpdaterStore();
  await flush();
  return handle.store;
}

describe("updaterStore checks", () => {
  it("checks at load and every 30 minutes until a check resolves", async () => {
    authStore.token = token("a1");
    const store = await start();
    expect(updater.service.checkForUpdate).toHaveBeenCalledWith("a1");
    expect(store.isCheckingForUpdate).toBe(true);
    await updater.answer(new Error("No updates available"));
    expect(store.isCheckingForUpdate).toBe(false);
    expect(store.update).toBeNull();

    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL);
    expect(updater.service.checkForUpdate).toHaveBeenCalledTimes(2);
    await updater.answer(offer);
    expect(store.update).toEqual(offer);

    // Resolved: the timer is gone.
    await vi.advanceTimersByTimeAsync(3 * UPDATE_CHECK_INTERVAL);
    expect(updater.service.checkForUpdate).toHaveBeenCalledTimes(2);
  });

  it("does nothing without an access token, and checks once one arrives", async () => {
    const store = await start();
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL);
    expect(updater.service.checkForUpdate).not.toHaveBeenCalled();
    expect(store.isCheckingForUpdate).toBe(false);

    authStore.token = token("a1");
    await flush();
    expect(updater.service.checkForUpdate).toHaveBeenCalledWith("a1");
  });

  it("a null answer hides the earlier offer; a rejection keeps the offer and the timer", async () => {
    authStore.token = token("a1");
    const store = await start();
    await updater.answer(offer);

    authStore.token = token("a2"); // a refresh checks again
    await flush();
    expect(updater.service.checkForUpdate).toHaveBeenLastCalledWith("a2");
    await updater.answer(new Error("Could not fetch a valid release JSON from the remote"));
    expect(store.update).toEqual(offer);
    expect(log.records).toEqual([]); // check failures are not logged

    authStore.token = token("a3");
    await flush();
    await updater.answer(null);
    expect(store.update).toBeNull();
  });

  it("a rejected check leaves the periodic timer running", async () => {
    authStore.token = token("a1");
    await start();
    await updater.answer(new Error("down"));
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL);
    await updater.answer(new Error("down"));
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL);
    expect(updater.service.checkForUpdate).toHaveBeenCalledTimes(3);
  });

  it("a sign-out clears the offer without touching the timer", async () => {
    authStore.token = token("a1");
    const store = await start();
    await updater.answer(new Error("down"));
    store.update = offer;
    authStore.token = null;
    await flush();
    expect(store.update).toBeNull();
    authStore.token = token("a2");
    await flush();
    await updater.answer(new Error("down"));
    // The timer of the first check still runs: two checks so far, a third at 30 minutes.
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL);
    expect(updater.service.checkForUpdate).toHaveBeenCalledTimes(3);
  });

  it("overlapping checks: the last to settle decides", async () => {
    authStore.token = token("a1");
    const store = await start();
    authStore.token = token("a2");
    await flush();
    expect(updater.pending()).toBe(2);
    await updater.answer(null);
    await updater.answer(offer);
    expect(store.update).toEqual(offer);
  });

  it("reset clears everything and checks again with a fresh timer, also after a success", async () => {
    authStore.token = token("a1");
    const store = await start();
    await updater.answer(offer);
    store.installUpdateError = "Update already installing";
    store.hasInstalledUpdate = true;

    store.reset();
    expect(store).toMatchObject({
      isInstallingUpdate: false,
      hasInstalledUpdate: false,
      installUpdateError: null,
      update: null,
      isCheckingForUpdate: true,
    });
    expect(updater.service.checkForUpdate).toHaveBeenCalledTimes(2);
    await updater.answer(new Error("down"));
    await vi.advanceTimersByTimeAsync(UPDATE_CHECK_INTERVAL);
    expect(updater.service.checkForUpdate).toHaveBeenCalledTimes(3);
  });
});

describe("updaterStore installation", () => {
  it.each([
    ["without a token", null, offer],
    ["without an offer to confirm", "a1", null],
  ])("%s only clears the last error", async (_, access, update) => {
    if (access) authStore.token = token(access);
    const store = await start();
    if (access) await updater.answer(update);
    store.installUpdateError = "earlier";
    store.update = update;
    await store.installUpdate();
    expect(store.installUpdateError).toBeNull();
    expect(store.update).toEqual(update);
    expect(store.isInstallingUpdate).toBe(false);
    expect(updater.service.installUpdate).not.toHaveBeenCalled();
  });

  it("a resolved installation hides the offer for good and relaunches", async () => {
    authStore.token = token("a1");
    const store = await start();
    await updater.answer(offer);
    const running = store.installUpdate();
    expect(store.isInstallingUpdate).toBe(true);
    await running;
    expect(updater.service.installUpdate).toHaveBeenCalledWith("a1", "1.4.0");
    expect(store).toMatchObject({
      hasInstalledUpdate: true,
      update: null,
      isInstallingUpdate: false,
    });
    expect(updater.service.relaunch).toHaveBeenCalled();
  });

  it("a rejection becomes installUpdateError and is logged at error level", async () => {
    authStore.token = token("a1");
    const store = await start();
    await updater.answer(offer);
    updater.service.installUpdate.mockRejectedValueOnce("Update already installing");
    await store.installUpdate();
    expect(store.installUpdateError).toBe("Update already installing");
    expect(store.isInstallingUpdate).toBe(false);
    expect(store.hasInstalledUpdate).toBe(false);
    expect(log.messages("error")).toEqual(["Update already installing"]);
    expect(updater.service.relaunch).not.toHaveBeenCalled();
  });
});
