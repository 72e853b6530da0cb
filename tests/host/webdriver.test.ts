// The WebDriver client against a real nimbo host: the GTK test binary of
// libs/nimbo in its host mode (tests/gtk/driver_host_test.cpp), or any host
// named by NIMBO_TEST_HOST (with NIMBO_TEST_HOST_ARGS, JSON) — for instance
// build/debug/apps/app-native/src-nimbo/marvek. Needs a display:
//   scripts/with-display.sh npx vitest run --root tests host/webdriver.test.ts
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { WebDriverError, WebDriverSession } from "./webdriver";

const root = resolve(__dirname, "../..");
const binary = process.env.NIMBO_TEST_HOST ?? resolve(root, "build/debug/libs/nimbo/nimbo_gtk_tests");
const args: string[] = process.env.NIMBO_TEST_HOST
  ? JSON.parse(process.env.NIMBO_TEST_HOST_ARGS ?? "[]")
  : ["--gtest_filter=DriverHost.*"];
const ownHost = !process.env.NIMBO_TEST_HOST;

describe.skipIf(!existsSync(binary))("WebDriver session on the host", () => {
  let session: WebDriverSession;

  beforeAll(async () => {
    session = await WebDriverSession.start({
      binary,
      args,
      env: ownHost ? { NIMBO_DRIVER_HOST: "1" } : {},
      log: process.env.NIMBO_DRIVER_LOG ? (line) => console.log(`[driver] ${line}`) : undefined,
    });
  }, 60_000);

  afterAll(async () => {
    await session?.quit();
  });

  it("drives the page on the application's origin", async () => {
    await session.waitFor("return document.readyState === 'complete' && !!window.__NIMBO__");
    expect(await session.url()).toMatch(/^nimbo:\/\/localhost\//);
    expect(await session.executeScript("return [location.origin, window.isSecureContext]")).toEqual([
      "nimbo://localhost",
      true,
    ]);
    expect(await session.executeScript("return arguments[0] + arguments[1]", 2, 3)).toBe(5);
  });

  it("calls the host through the page's bridge", async () => {
    expect(await session.evaluate("window.__NIMBO__.invoke('plugin:app|name')")).toBeTypeOf("string");
    const version = await session.executeAsyncScript<string>(
      "const done = arguments[arguments.length - 1]; window.__NIMBO__.invoke('plugin:app|version').then(done);",
    );
    expect(version).toMatch(/^\d+\.\d+\.\d+$/);
    await expect(session.evaluate("window.__NIMBO__.invoke('surely_not_a_command')")).rejects.toMatchObject({
      rejection: "command surely_not_a_command not found",
    });
  });

  it.runIf(ownHost)("carries answers and structured errors of the test host", async () => {
    expect(await session.evaluate("window.__NIMBO__.invoke('echo', { a: [1, 'two'] })")).toEqual({ a: [1, "two"] });
    await expect(session.evaluate("window.__NIMBO__.invoke('fail_structured')")).rejects.toMatchObject({
      rejection: { status: 413, message: "too large" },
    });
    await expect(session.evaluate("window.__NIMBO__.invoke('fail_null')")).rejects.toMatchObject({ rejection: null });
  });

  it("reports a script error as a WebDriver error", async () => {
    await expect(session.executeScript("throw new Error('boom')")).rejects.toBeInstanceOf(WebDriverError);
  });

  it("takes a screenshot of the driven view", async () => {
    const png = Buffer.from(await session.screenshot(), "base64");
    expect(png.subarray(1, 4).toString()).toBe("PNG");
  });
});
