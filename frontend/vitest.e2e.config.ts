// The browser tests: Debian's chromium driven by playwright-core against the built front end.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    globalSetup: ["e2e/build-once.ts"],
    // Watchdogs against a hang, long enough for a machine busy with other work: a browser and its pages
    // then take many times as long as alone. One file at a time (one browser).
    testTimeout: 300_000,
    hookTimeout: 300_000,
    expect: { poll: { timeout: 60_000 } },
    fileParallelism: false,
    benchmark: { include: ["bench/**/*.bench.ts"] },
  },
});
