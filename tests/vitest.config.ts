// Whole-program tests: the real host under Xvfb (scripts/with-display.sh),
// driven through WebKitWebDriver, against the stand-in services.
import { resolve } from "node:path";
import { defineConfig } from "vitest/config";

export default defineConfig({
  cacheDir: resolve(import.meta.dirname, "../node_modules/.vite/host-tests"),
  test: {
    root: import.meta.dirname,
    include: ["host/**/*.test.ts"],
    environment: "node",
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // One host at a time: they share the display and the loopback ports.
    fileParallelism: false,
  },
});
