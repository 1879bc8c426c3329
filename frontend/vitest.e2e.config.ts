// The browser tests: Debian's chromium driven by playwright-core against the built front end.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    globalSetup: ["e2e/build-once.ts"],
    testTimeout: 60_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    benchmark: { include: ["bench/**/*.bench.ts"] },
  },
});
