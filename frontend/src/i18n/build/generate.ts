// Turns the keyed locale files into the arrays the front end reads (src/i18n/generated/locale-texts.json).
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { writeIfChanged } from "../../core/build/write-whole";
import { arrayOf, TRANSLATED_LOCALES, type KeyedTexts } from "./keyed";

const LOCALE_TEXTS_FILE = "locale-texts.json";

export function readLocaleFile(localesDir: string, code: string): KeyedTexts | undefined {
  const path = join(localesDir, `${code}.json`);
  if (!existsSync(path)) return undefined;
  return JSON.parse(readFileSync(path, "utf8")) as KeyedTexts;
}

/**
 * Writes the arrays of every locale as one JSON file, which the build ships beside the script bundle.
 * Only a page in another language needs them, and the web view takes tens of milliseconds per megabyte
 * to hand a script to the page: inside the bundle they delayed every window's first frame.
 */
export function generateLocaleTables(i18nDir: string): void {
  const localesDir = join(i18nDir, "locales");
  const outDir = join(i18nDir, "generated");
  mkdirSync(outDir, { recursive: true });
  const arrays: Record<string, string[]> = {};
  for (const code of TRANSLATED_LOCALES) arrays[code] = arrayOf(readLocaleFile(localesDir, code) ?? {});
  writeIfChanged(join(outDir, LOCALE_TEXTS_FILE), JSON.stringify(arrays));
}
