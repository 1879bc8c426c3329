// The tests that drive the built application on the test display (frontend/app-e2e); ctest runs them.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["app-e2e/**/*.e2e.ts"],
    environment: "node",
    testTimeout: 90_000,
    hookTimeout: 30_000,
    fileParallelism: false,
  },
});
