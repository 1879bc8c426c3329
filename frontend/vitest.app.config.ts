// The tests that drive the built application on the test display (frontend/app-e2e); ctest runs them.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["app-e2e/**/*.e2e.ts"],
    environment: "node",
    // Watchdogs against a hang, long enough for a machine busy with other work (the application's start
    // and its pages then take many times as long as alone). One file at a time: one application.
    testTimeout: 300_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 60_000 } },
    fileParallelism: false,
  },
});
