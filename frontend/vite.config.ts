import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";
import { generateLocaleTables } from "./src/i18n/build/generate";
import { generateKeySymbolsFace } from "./src/core/build/key-symbols-face";
import { ACCELERATOR_GLYPHS } from "./src/controls/accelerator-glyphs";
import { checkedWebOrigin } from "./src/settings/web-origin";

// The locale arrays are made from the keyed locale files before every build and test run.
generateLocaleTables(fileURLToPath(new URL("./src/i18n", import.meta.url)));
// The faces of the key symbols that the Inter subsets lack, for the style sheet (and the page to preload).
generateKeySymbolsFace(
  fileURLToPath(new URL("./src/core/styles/generated", import.meta.url)),
  ACCELERATOR_GLYPHS,
  fileURLToPath(new URL("./node_modules/@fontsource-variable/inter/index.css", import.meta.url)),
);

// The product's public web origin: CMake passes its cache variable KESTRO_WEB_ORIGIN; the build stops
// unless it is a bare https origin.
const webOrigin = checkedWebOrigin(process.env.KESTRO_WEB_ORIGIN ?? "https://kestro.app");

// The number of test workers the caller grants (ctest's share of its jobs for this test); Vitest's own
// choice, one per core but one, without it.
function grantedWorkers(): number | undefined {
  const granted = Number(process.env.KESTRO_TEST_WORKERS);
  return Number.isInteger(granted) && granted > 0 ? granted : undefined;
}

export default defineConfig({
  plugins: [react()],
  define: { __KESTRO_WEB_ORIGIN__: JSON.stringify(webOrigin) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The embedded table expects one script bundle and one style sheet.
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        // An ASCII script is read into an 8-bit string, which the web view's engine lexes faster than the
        // 16-bit string that any other character makes of the whole bundle.
        charset: "ascii",
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    // Every locale's table is built before a test runs, as a page has it from its first frames on.
    setupFiles: ["src/test/locale-tables.ts"],
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.ts"],
    restoreMocks: true,
    // Beside other work a test takes many times as long as alone: the time-outs are watchdogs against a
    // hang, not measurements. ctest names the workers it leaves this run (KESTRO_TEST_WORKERS).
    testTimeout: 120_000,
    hookTimeout: 120_000,
    maxWorkers: grantedWorkers(),
  },
});
