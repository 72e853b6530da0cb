// The recordings bench (scripts/bench-recordings.sh): the real host under WebKitWebDriver, like
// the whole-program tests, but never part of them.
import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

export default defineConfig({
  cacheDir: resolve(import.meta.dirname, "../../node_modules/.vite/bench"),
  test: {
    root: import.meta.dirname,
    include: ["recordings.memory.ts"],
    environment: "node",
    testTimeout: 3_600_000,
    hookTimeout: 120_000,
  },
});
