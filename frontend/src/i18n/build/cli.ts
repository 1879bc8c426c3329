// `npm run i18n:generate` and `npm run i18n:check`.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { ENGLISH } from "../en-US";
import { checkContext, checkEnglish, checkLocaleFile } from "./check";
import { generateLocaleTables, readLocaleFile } from "./generate";
import { TRANSLATED_LOCALES } from "./keyed";

function check(i18nDir: string): number {
  const errors: string[] = checkEnglish(ENGLISH);
  const warnings: string[] = [];
  for (const code of TRANSLATED_LOCALES) {
    let file: unknown;
    try {
      file = readLocaleFile(join(i18nDir, "locales"), code);
    } catch (error) {
      errors.push(`${code}: ${String(error)}`);
      continue;
    }
    const report = checkLocaleFile(code, file);
    errors.push(...report.errors);
    warnings.push(...report.warnings);
  }
  errors.push(...checkContext(JSON.parse(readFileSync(join(i18nDir, "context.json"), "utf8"))));
  for (const warning of warnings) console.warn(`warning: ${warning}`);
  for (const error of errors) console.error(`error: ${error}`);
  console.log(`i18n check: ${TRANSLATED_LOCALES.length} locales, ${errors.length} errors, ${warnings.length} warnings`);
  return errors.length === 0 ? 0 : 1;
}

export function main(command: string | undefined, i18nDir: string): number {
  if (command === "generate") {
    generateLocaleTables(i18nDir);
    return 0;
  }
  if (command === "check") return check(i18nDir);
  console.error("usage: i18n.mjs generate|check");
  return 2;
}
