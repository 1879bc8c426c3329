// Builds the front end once per run of the browser tests, into a temporary folder of that run.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import type { TestProject } from "vitest/node";

declare module "vitest" {
  export interface ProvidedContext {
    e2eDist: string;
  }
}

export default async function setup(project: TestProject): Promise<() => void> {
  const dist = mkdtempSync(join(tmpdir(), "kestro-e2e-dist-"));
  await build({
    root: fileURLToPath(new URL("..", import.meta.url)),
    logLevel: "error",
    build: { outDir: dist, emptyOutDir: true },
  });
  project.provide("e2eDist", dist);
  return () => rmSync(dist, { recursive: true, force: true });
}
