// Builds the front end once for the browser tests, into a folder of their own.
import { fileURLToPath } from "node:url";
import { build } from "vite";

export const E2E_DIST = fileURLToPath(new URL("../node_modules/.e2e-dist", import.meta.url));

export default async function setup(): Promise<void> {
  await build({
    root: fileURLToPath(new URL("..", import.meta.url)),
    logLevel: "error",
    build: { outDir: E2E_DIST, emptyOutDir: true },
  });
}
