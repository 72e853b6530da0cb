// The kit's breakpoints, the splash page and the connectivity pills in Debian's Chromium, on a page
// built with the front end's own Vite settings and served under the host's content-security
// policy; the host is a stand-in injected at document start, as the real one injects its bridge.
// Screenshots for a person to look at go to build/screenshots/.
//
// Run: npx vitest run --config tests/browser/vitest.config.ts kit
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  appDir,
  buildTestPage,
  launchChromium,
  serveBuiltPage,
  type ServedPage,
} from "./pageHarness";

const here = import.meta.dirname;
const repoRoot = resolve(here, "../..");
const pageDir = resolve(here, "kit-page");
const screenshots = resolve(repoRoot, "build/screenshots");

const CSP =
  "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self'; " +
  "style-src 'self' 'unsafe-inline'";

let work: string;
let served: ServedPage;
let origin: string;
let browser: Browser;

interface FakeHostOptions {
  version: string | null;
  healthStatus: number;
}

/**
 * The host's bridge, answering the application's name and version and, through its HTTP service,
 * the cloud service's health check with the status the test chose (window.__healthStatus).
 */
function installFakeHost(options: FakeHostOptions): void {
  const state = window as unknown as {
    __healthStatus: number;
    __healthRequests: number;
  };
  state.__healthStatus = options.healthStatus;
  state.__healthRequests = 0;
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  (window as unknown as { __NIMBO__: unknown }).__NIMBO__ = {
    invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
      if (cmd === "plugin:app|name") return Promise.resolve("MARVEK");
      if (cmd === "plugin:app|os") {
        return Promise.resolve({
          arch: "x86_64",
          platform: { name: "linux", version: "6.1.0", type: "Linux" },
          family: "unix",
        });
      }
      if (cmd === "plugin:app|version") {
        // No answer at all stands for a host that never replies.
        return options.version === null
          ? new Promise(() => {})
          : Promise.resolve(options.version);
      }
      if (
        cmd === "plugin:http|fetch" &&
        new URL(String(args.url)).pathname === "/v1/health"
      ) {
        state.__healthRequests += 1;
        const status = state.__healthStatus;
        return Promise.resolve({
          status,
          statusText: "",
          headers: { "content-type": "application/json" },
          url: args.url,
          body: JSON.stringify({ status: status === 200 ? "OK" : "DOWN" }),
        });
      }
      return Promise.reject(`command ${cmd} not found`);
    },
    listen(event: string, callback: (payload: unknown) => void) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(callback);
      return () => set.delete(callback);
    },
    dispatch(event: string, payloadText: string) {
      for (const callback of listeners.get(event) ?? [])
        callback(JSON.parse(payloadText));
    },
  };
}

async function open(
  view: string,
  viewport: { width: number; height: number },
  host: Partial<FakeHostOptions> = {},
): Promise<{ page: Page; errors: string[] }> {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const errors: string[] = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  await page.addInitScript(installFakeHost, {
    version: "1.3.1",
    healthStatus: 200,
    ...host,
  });
  await page.goto(`${origin}/?view=${view}`);
  return { page, errors };
}

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), "marvek-kit-"));
  const outDir = join(work, "page");
  // The front end's own files in public/ (the icon).
  await buildTestPage({
    pageDir,
    outDir,
    publicDir: resolve(appDir, "public"),
  });
  served = await serveBuiltPage(outDir, { csp: CSP });
  origin = served.origin;
  mkdirSync(screenshots, { recursive: true });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await served?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe("breakpoints", () => {
  const boundaries = [
    { name: "xs", width: 520 },
    { name: "sm", width: 768 },
    { name: "md", width: 1024 },
    { name: "lg", width: 1280 },
    { name: "xl", width: 1640 },
  ];

  it("match from their width on, exactly where the kit's responsive properties switch", async () => {
    const { page, errors } = await open("breakpoints", {
      width: 400,
      height: 300,
    });
    await page.waitForSelector("[data-breakpoint=initial]");
    const read = () =>
      page.evaluate(() => ({
        hooks: Object.fromEntries(
          [...document.querySelectorAll<HTMLElement>("[data-breakpoint]")].map(
            (row) => [row.dataset.breakpoint, row.textContent === "true"],
          ),
        ),
        kit: Object.fromEntries(
          [...document.querySelectorAll<HTMLElement>("[data-kit]")].map(
            (box) => [
              box.dataset.kit,
              getComputedStyle(box).display !== "none",
            ],
          ),
        ),
      }));

    for (const { name, width } of boundaries) {
      for (const [w, expected] of [
        [width - 1, false],
        [width, true],
      ] as const) {
        await page.setViewportSize({ width: w, height: 300 });
        // The hooks follow the media query's change event; wait for this width's answer.
        await page.waitForFunction(
          ([n, e]) =>
            document.querySelector(`[data-breakpoint=${n}]`)?.textContent ===
            String(e),
          [name, expected] as const,
          { timeout: 2000 },
        );
        const { hooks, kit } = await read();
        expect(hooks[name], `${name} at ${w}px`).toBe(expected);
        expect(kit[name], `kit's ${name} at ${w}px`).toBe(expected);
        expect(hooks.initial).toBe(true);
      }
    }
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("splash page", () => {
  it("draws the logo and fades the version line in", async () => {
    const { page, errors } = await open("splash", { width: 800, height: 444 });
    // Every arc's drawing, the scale, the word mark's rise and fade, the version's fade.
    await page.waitForFunction(
      () => document.getAnimations().length === 12 + 3 + 1,
    );
    // Screenshots take longer than the frames they show, so the page is held at each moment.
    const holdAt = (ms: number) =>
      page.evaluate((t) => {
        for (const animation of document.getAnimations()) {
          animation.pause();
          animation.currentTime = t;
        }
      }, ms);

    await holdAt(500);
    await page.screenshot({ path: join(screenshots, "splash-0.5s.png") });
    await holdAt(1500);
    await page.screenshot({ path: join(screenshots, "splash-1.5s.png") });
    await holdAt(2500);
    await page.screenshot({ path: join(screenshots, "splash-2.5s.png") });

    await page.evaluate(async () => {
      const animations = document.getAnimations();
      for (const animation of animations) animation.play();
      await Promise.all(animations.map((animation) => animation.finished));
    });
    expect(await page.getByText("Version 1.3.1").count()).toBe(1);
    await page.screenshot({ path: join(screenshots, "splash-4s.png") });
    const settled = await page.evaluate(() => {
      const circles = [...document.querySelectorAll("circle")];
      const line = [...document.querySelectorAll("p")].find((p) =>
        p.textContent?.startsWith("Version"),
      );
      return {
        offsets: circles.map(
          (circle) => getComputedStyle(circle).strokeDashoffset,
        ),
        versionOpacity: Number(getComputedStyle(line!).opacity),
        versionTop: line!.getBoundingClientRect().top,
        logo: document
          .querySelector("svg")!
          .getBoundingClientRect()
          .toJSON() as DOMRect,
      };
    });
    // Every arc drawn in full, the version at 0.75, the row at 66 % of the window's height.
    expect(new Set(settled.offsets)).toEqual(new Set(["0px"]));
    expect(settled.versionOpacity).toBeCloseTo(0.75, 2);
    expect(settled.versionTop).toBeCloseTo(444 * 0.66, 0);
    expect([settled.logo.x, settled.logo.y, settled.logo.width]).toEqual([
      80,
      expect.closeTo(44.4, 1),
      640,
    ]);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("plays the drawing without a version line when the host never answers", async () => {
    const { page, errors } = await open(
      "splash",
      { width: 800, height: 444 },
      { version: null },
    );
    await page.waitForSelector("svg circle");
    await page.waitForTimeout(3600);
    expect(await page.getByText(/^Version/).count()).toBe(0);
    const offsets = await page.evaluate(() =>
      [...document.querySelectorAll("circle")].map(
        (circle) => getComputedStyle(circle).strokeDashoffset,
      ),
    );
    expect(new Set(offsets)).toEqual(new Set(["0px"]));
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("connectivity indicator", () => {
  it("shows a red Offline pill when the browser goes offline", async () => {
    const { page, errors } = await open("indicator", {
      width: 390,
      height: 600,
    });
    await page.waitForFunction(
      () =>
        (window as unknown as { __healthRequests: number }).__healthRequests ===
        1,
    );
    expect(await page.getByRole("button").count()).toBe(0);

    await page.context().setOffline(true);
    const pill = page.getByRole("button", { name: "Offline" });
    await pill.waitFor();
    await pill.hover();
    await page
      .getByRole("tooltip")
      .filter({ hasText: "Please check your internet connection" })
      .first()
      .waitFor();
    await page.screenshot({ path: join(screenshots, "indicator-offline.png") });
    const colour = await pill.evaluate(
      (element) => getComputedStyle(element).backgroundColor,
    );
    expect(colour).not.toBe("rgba(0, 0, 0, 0)");

    // Back online: checked at once, and the pill goes.
    await page.context().setOffline(false);
    await page.waitForFunction(
      () =>
        (window as unknown as { __healthRequests: number }).__healthRequests ===
        2,
    );
    await expect.poll(() => page.getByRole("button").count()).toBe(0);
    expect(errors).toEqual([]);
    await page.context().close();
  });

  it("explains an unreachable service and clears when it answers again", async () => {
    const { page, errors } = await open(
      "indicator",
      { width: 390, height: 600 },
      { healthStatus: 500 },
    );
    const pill = page.getByRole("button", { name: "Unable to reach API" });
    await pill.waitFor();
    await pill.hover();
    await page
      .getByRole("tooltip")
      .filter({ hasText: "Unable to reach MARVEK servers" })
      .first()
      .waitFor();
    await page.screenshot({ path: join(screenshots, "indicator-api.png") });

    await pill.click();
    const dialog = page.getByRole("dialog");
    await dialog.waitFor();
    await page.waitForTimeout(400);
    await page.screenshot({
      path: join(screenshots, "indicator-api-dialog.png"),
    });
    const link = dialog.getByRole("link", { name: "FAQ's" });
    expect(await link.getAttribute("target")).toBe("_blank");
    expect(
      new URL((await link.getAttribute("href"))!).searchParams.get("context"),
    ).toBe("network-issues");

    await page.evaluate(
      () =>
        ((window as unknown as { __healthStatus: number }).__healthStatus =
          200),
    );
    await dialog.getByRole("button", { name: "Try again" }).click();
    await dialog.waitFor({ state: "detached" });
    await expect.poll(() => page.getByRole("button").count()).toBe(0);
    expect(errors).toEqual([]);
    await page.context().close();
  });
});

describe("kit gallery", () => {
  it("renders the components; a disabled progress button shows its fill at half opacity", async () => {
    const { page, errors } = await open("gallery", { width: 800, height: 600 });
    await page.getByText("Copied to clipboard", { exact: true }).waitFor();
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(screenshots, "kit-gallery.png") });
    const fills = await page.evaluate(() =>
      [...document.querySelectorAll("button [role=progressbar]")].map(
        (bar) => getComputedStyle(bar).opacity,
      ),
    );
    expect(fills).toEqual(["1", "0.5"]);
    // The indicator fills in accent step 6 over the button's own colour.
    const colours = await page.evaluate(() => {
      const bar = document.querySelector("button [role=progressbar]")!;
      const probe = document.createElement("div");
      probe.style.backgroundColor = "var(--accent-6)";
      bar.append(probe);
      const accent6 = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return {
        accent6,
        indicator: getComputedStyle(bar.firstElementChild!).backgroundColor,
        track: getComputedStyle(bar).backgroundColor,
      };
    });
    expect(colours.indicator).toBe(colours.accent6);
    expect(colours.track).toBe("rgba(0, 0, 0, 0)");

    await page.getByRole("button", { name: "Open sheet" }).click();
    const sheet = page.getByRole("dialog");
    await sheet.waitFor();
    await page.waitForTimeout(500);
    await page.screenshot({ path: join(screenshots, "kit-sheet.png") });
    const box = (await sheet.boundingBox())!;
    expect(box).toMatchObject({ x: 0, y: 0, width: 580, height: 600 });
    expect(errors).toEqual([]);
    await page.context().close();
  });
});
