// What the page tests share: a test page built with the front end's own Vite settings, a static
// server on 127.0.0.1 that serves it under the content-security policy the test chooses, and
// Debian's Chromium driven by playwright-core.
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, resolve, sep } from "node:path";
import { chromium, type Browser } from "playwright-core";
import {
  build,
  loadConfigFromFile,
  mergeConfig,
  type InlineConfig,
} from "vite";

/** The front end whose Vite settings (worklet and asset naming included) build the test pages. */
export const appDir = resolve(import.meta.dirname, "../../apps/app-native");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".wasm": "application/wasm",
};

export interface BuildOptions {
  /** Folder of the test page's index.html. */
  pageDir: string;
  /** Where the built page goes; emptied first. */
  outDir: string;
  /** Files copied as they are (Vite's publicDir); Vite's default when not given. */
  publicDir?: string;
}

/** Builds a test page with the front end's own Vite settings. */
export async function buildTestPage({
  pageDir,
  outDir,
  publicDir,
}: BuildOptions): Promise<void> {
  const loaded = await loadConfigFromFile(
    { command: "build", mode: "production" },
    resolve(appDir, "vite.config.ts"),
  );
  if (!loaded) throw new Error("the front end's vite.config.ts did not load");
  const config = mergeConfig(loaded.config, {
    root: pageDir,
    logLevel: "warn",
    ...(publicDir === undefined ? {} : { publicDir }),
    // The page's own document, not the application's.
    build: {
      outDir,
      emptyOutDir: true,
      rolldownOptions: { input: resolve(pageDir, "index.html") },
    },
  } satisfies InlineConfig);
  await build({ ...config, configFile: false });
}

export interface ServeOptions {
  /** The Content-Security-Policy header sent with every file. */
  csp: string;
  /** Told the path of every request, served or not. */
  onRequest?: (path: string) => void;
}

export interface ServedPage {
  server: Server;
  /** "http://127.0.0.1:<port>" */
  origin: string;
  close(): Promise<void>;
}

/** Serves a built page on 127.0.0.1; nothing outside dir is served. */
export function serveBuiltPage(
  dir: string,
  { csp, onRequest }: ServeOptions,
): Promise<ServedPage> {
  const root = normalize(dir);
  const server = createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://localhost").pathname;
    onRequest?.(path);
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (
      !file.startsWith(root + sep) ||
      !existsSync(file) ||
      !statSync(file).isFile()
    ) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      "Content-Type": TYPES[extname(file)] ?? "application/octet-stream",
      "Content-Security-Policy": csp,
    });
    createReadStream(file).pipe(response);
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () =>
      done({
        server,
        origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
        close: () =>
          new Promise<void>((closed) => server.close(() => closed())),
      }),
    ),
  );
}

/** Debian's Chromium, headless, quiet about the network; extraArgs come after the usual ones. */
export function launchChromium(extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...extraArgs,
    ],
  });
}
