// The text tables of every locale, built from the generated arrays: each array holds one text per
// English key in reference order, English-only keys skipped.
import { ENGLISH, ENGLISH_ONLY_KEYS, type TextKey } from "./en-US";
import { LOCALES, languageLabelKey, type LocaleCode } from "./locales";

export type TextTable = Readonly<Record<TextKey, string>>;

export interface GeneratedLocale {
  texts: readonly string[];
  /** Entries that override the array's, by key. */
  corrections?: Readonly<Partial<Record<TextKey, string>>>;
}

export const ENGLISH_KEYS = Object.keys(ENGLISH) as TextKey[];
const ENGLISH_ONLY: ReadonlySet<TextKey> = new Set(ENGLISH_ONLY_KEYS);

/** The keys that a generated array holds, in its order. */
export const ARRAY_KEYS: readonly TextKey[] = ENGLISH_KEYS.filter((key) => !ENGLISH_ONLY.has(key));

const LANGUAGE_NAMES = LOCALES.map((locale) => [languageLabelKey(locale.code) as TextKey, locale.nativeName] as const);

/** Language names other than "System Default" read the same in every locale. */
export function isFixedLanguageName(key: string): boolean {
  return key.startsWith("interfaceLanguage.") && key !== "interfaceLanguage.system";
}

export function buildLocaleTable(code: string, generated: GeneratedLocale | undefined): TextTable {
  const texts = generated?.texts;
  if (!texts || texts.length !== ARRAY_KEYS.length) {
    throw new Error(`Incomplete generated interface-language bundle: ${code}`);
  }
  // A copy of the English table already has every key, the English-only ones with their texts: the
  // array entries then replace values in place, which is many times quicker at load than adding 412
  // properties one by one to an empty object.
  const table: Record<TextKey, string> = { ...ENGLISH };
  ARRAY_KEYS.forEach((key, next) => {
    table[key] = texts[next]!;
  });
  Object.assign(table, generated.corrections);
  for (const [key, name] of LANGUAGE_NAMES) table[key] = name;
  return table;
}

export function buildTables(generated: Readonly<Record<string, GeneratedLocale>>): Record<LocaleCode, TextTable> {
  const tables = {} as Record<LocaleCode, TextTable>;
  for (const { code } of LOCALES) {
    tables[code] = code === "en-US" ? ENGLISH : buildLocaleTable(code, generated[code]);
  }
  return tables;
}

/** The generated arrays from the generated file's JSON value: each locale's array as it stands. */
export function localeTextsOf(value: unknown): Record<string, GeneratedLocale> {
  const generated: Record<string, GeneratedLocale> = {};
  if (typeof value !== "object" || value === null) return generated;
  for (const [code, texts] of Object.entries(value)) {
    if (Array.isArray(texts)) generated[code] = { texts: texts as string[] };
  }
  return generated;
}
