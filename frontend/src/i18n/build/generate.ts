// Turns the keyed locale files into the arrays the front end reads (src/i18n/generated/packed.ts).
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { arrayOf, TRANSLATED_LOCALES, type KeyedTexts } from "./keyed";

export function readLocaleFile(localesDir: string, code: string): KeyedTexts | undefined {
  const path = join(localesDir, `${code}.json`);
  if (!existsSync(path)) return undefined;
  return JSON.parse(readFileSync(path, "utf8")) as KeyedTexts;
}

/** Builds and test runs may generate at the same time: a reader sees the old file or the new one whole. */
function writeIfChanged(path: string, text: string): void {
  if (existsSync(path) && readFileSync(path, "utf8") === text) return;
  const partial = `${path}.${process.pid}.partial`;
  writeFileSync(partial, text);
  renameSync(partial, path);
}

/**
 * The arrays of every locale as one JSON text, gzip-compressed, in base64. The script bundle then holds
 * 0.4 MB of ASCII instead of 1.4 MB of texts: the web view takes tens of milliseconds per megabyte to hand
 * a script to the page, which delayed every window's first frame.
 */
export function packLocaleTexts(arrays: Readonly<Record<string, readonly string[]>>): string {
  return gzipSync(JSON.stringify(arrays), { level: 9 }).toString("base64");
}

function packedModule(packed: string): string {
  return [
    "// Generated from src/i18n/locales/*.json by `npm run i18n:generate`; do not edit.",
    `export const PACKED_LOCALE_TEXTS = "${packed}";`,
    "",
  ].join("\n");
}

/** Writes the packed arrays of every locale. */
export function generateLocaleTables(i18nDir: string): void {
  const localesDir = join(i18nDir, "locales");
  const outDir = join(i18nDir, "generated");
  mkdirSync(outDir, { recursive: true });
  const arrays: Record<string, string[]> = {};
  for (const code of TRANSLATED_LOCALES) arrays[code] = arrayOf(readLocaleFile(localesDir, code) ?? {});
  writeIfChanged(join(outDir, "packed.ts"), packedModule(packLocaleTexts(arrays)));
}
