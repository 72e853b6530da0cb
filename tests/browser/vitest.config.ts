// Page tests in Debian's Chromium (playwright-core, headless). Each test file builds and serves
// what it needs and stops it again.
import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

export default defineConfig({
  // Keep Vite's cache with the workspace's, not in a node_modules of its own here.
  cacheDir: resolve(import.meta.dirname, "../../node_modules/.vite/browser-tests"),
  test: {
    root: import.meta.dirname,
    include: ["**/*.test.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 180_000,
    fileParallelism: false,
  },
});
