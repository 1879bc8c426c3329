// Text lookup with placeholders filled.
import type { TextKey } from "./en-US";
import type { LocaleCode } from "./locales";
import { buildTables } from "./tables";
import { GENERATED_LOCALES } from "./generated";

export type TextParams = Readonly<Record<string, unknown>>;

const TABLES = buildTables(GENERATED_LOCALES);

/** Replaces each {name} by its parameter; a missing, null or undefined one gives "". */
export function fillPlaceholders(text: string, params?: TextParams): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (_whole, name: string) => {
    const value = params?.[name];
    return value === undefined || value === null ? "" : String(value);
  });
}

/** The text of a key in a locale; a key outside the English table reads as itself. */
export function lookup(locale: LocaleCode, key: TextKey, params?: TextParams): string {
  const text = TABLES[locale]?.[key];
  return text === undefined ? key : fillPlaceholders(text, params);
}
