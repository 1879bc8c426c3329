// Turns the keyed locale files into the arrays the front end reads (src/i18n/generated/).
import { existsSync, mkdirSync, readFileSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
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

function indexModule(codes: readonly string[]): string {
  const name = (code: string) => `locale_${code.replace(/\W/g, "_")}`;
  const imports = codes.map((code) => `import ${name(code)} from "./${code}.json";`);
  const entries = codes.map((code) => `  ${JSON.stringify(code)}: { texts: ${name(code)} },`);
  return [
    "// Generated from src/i18n/locales/*.json by `npm run i18n:generate`; do not edit.",
    'import type { GeneratedLocale } from "../tables";',
    ...imports,
    "",
    "export const GENERATED_LOCALES: Readonly<Record<string, GeneratedLocale>> = {",
    ...entries,
    "};",
    "",
  ].join("\n");
}

/** Writes one array per locale and the index that imports them all. */
export function generateLocaleTables(i18nDir: string): void {
  const localesDir = join(i18nDir, "locales");
  const outDir = join(i18nDir, "generated");
  mkdirSync(outDir, { recursive: true });
  for (const code of TRANSLATED_LOCALES) {
    const file = readLocaleFile(localesDir, code) ?? {};
    writeIfChanged(join(outDir, `${code}.json`), `${JSON.stringify(arrayOf(file))}\n`);
  }
  writeIfChanged(join(outDir, "index.ts"), indexModule(TRANSLATED_LOCALES));
}
