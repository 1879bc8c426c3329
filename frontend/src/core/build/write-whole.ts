// Writing generated files that builds and test runs may make at the same time.
import { existsSync, readFileSync, renameSync, writeFileSync } from "node:fs";

/** A reader sees the old file or the new one whole; an unchanged file is left as it is. */
export function writeIfChanged(path: string, text: string): void {
  if (existsSync(path) && readFileSync(path, "utf8") === text) return;
  const partial = `${path}.${process.pid}.partial`;
  writeFileSync(partial, text);
  renameSync(partial, path);
}
