/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { resolveBuildSettings } from "./buildSettings";
import { radixIconsPerModule } from "./radixIcons";
import { radixStylesByComponent } from "./radixStyles";
import { splashPage } from "./splashPage";
import { startupChunks, startupRoots } from "./startupChunks";

const appDir = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(appDir, "../..");

// Build settings are fixed per profile; config/<profile>.json is the single source the host's
// build reads too.
const profile = process.env.MARVEK_PROFILE ?? "local";
if (!/^[a-z0-9_-]+$/.test(profile)) {
  throw new Error(`MARVEK_PROFILE must be a plain profile name, got "${profile}"`);
}
const { frontend, app } = JSON.parse(
  readFileSync(resolve(repoRoot, "config", `${profile}.json`), "utf8"),
) as {
  frontend: Record<string, unknown>;
  app: Record<string, unknown>;
};
// Only the sections the page is built with: the host's own settings are the host build's affair.
const settings = resolveBuildSettings({ frontend, app });

// frontend.api_server_url -> VITE_API_SERVER_URL, app.version -> VITE_APP_VERSION.
function envEntries(section: Record<string, unknown>, prefix: string): [string, string][] {
  return Object.entries(section).map(([key, value]) => [
    `import.meta.env.${prefix}${key.toUpperCase()}`,
    JSON.stringify(value),
  ]);
}

const buildSettings = Object.fromEntries([
  ["import.meta.env.VITE_PROFILE", JSON.stringify(profile)],
  ...envEntries(settings.frontend, "VITE_"),
  ...envEntries(settings.app, "VITE_APP_"),
]);

export default defineConfig({
  base: "/",
  // The kit's style sheet in pieces, each loaded with the components that use it.
  plugins: [
    radixStylesByComponent(resolve(appDir, "node_modules/.radix-styles"), resolve(appDir, "src")),
    // The icon kit in one module per icon, each loaded with the components that use it.
    radixIconsPerModule(),
    react(),
    splashPage(fileURLToPath(import.meta.url)),
    // What the windows load before their first screen, in a few chunks.
    startupChunks(fileURLToPath(import.meta.url), startupRoots(appDir)),
  ],
  define: buildSettings,
  server: { port: 1420, strictPort: true },
  build: {
    // A second profile's build (the production check) goes elsewhere, leaving the local one.
    outDir: resolve(repoRoot, process.env.MARVEK_DIST_DIR ?? "dist/apps/app-native"),
    emptyOutDir: true,
    target: "es2022",
    // The host's content-security policy admits no data: URLs for images, scripts or workers,
    // so every asset stays a file of its own.
    assetsInlineLimit: 0,
    rolldownOptions: {
      // The main window's document and the splash window's, which the build draws the splash into.
      input: { index: resolve(appDir, "index.html"), splash: resolve(appDir, "splash.html") },
      // The kit's modules do nothing as they load: one that a chunk does not use stays out of it,
      // and so do its style sheets (the dialogs' sheet is not loaded with the login screen's logo).
      treeshake: {
        moduleSideEffects: [{ test: /[\\/]src[\\/]kit[\\/].*\.tsx?$/, sideEffects: false }],
      },
      output: {
        // The entry holds the bridge and the page start-up alone; what the windows load before
        // their first screen is in the start-up chunks (startupChunks.ts); each later route and
        // each dialog is a chunk of its own, with the libraries only it uses, so the login
        // screen loads neither the editor, the database, the Markdown renderer nor the
        // animation library. Chunks keep the name of the module they start from.
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  worker: {
    // Worklets and workers (`?worker&url` imports, `new Worker(new URL(...))`) are bundled on
    // their own and keep their source name: assets/RecorderWorklet-[hash].js.
    rolldownOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}", "*.test.ts"],
    setupFiles: ["./vitest.setup.ts"],
    // The editor and dialog tests render whole screens; on a loaded or two-core machine the
    // first of them in a file takes longer than the default 5 s to mount.
    testTimeout: 20_000,
  },
});
