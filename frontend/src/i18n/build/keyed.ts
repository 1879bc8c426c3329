// The keyed locale files that translators edit (locales/<code>.json: key -> text) and what they hold.
import { ENGLISH, type TextKey } from "../en-US";
import { LOCALES } from "../locales";
import { ARRAY_KEYS, isFixedLanguageName } from "../tables";

/** The keys of a keyed locale file: English-only keys and the fixed language names are left out. */
export const TRANSLATABLE_KEYS: readonly TextKey[] = ARRAY_KEYS.filter((key) => !isFixedLanguageName(key));

/** Every locale that has a keyed file: all but English. */
export const TRANSLATED_LOCALES: readonly string[] = LOCALES.map((locale) => locale.code).filter((code) => code !== "en-US");

export type KeyedTexts = Readonly<Record<string, unknown>>;

/**
 * The array of a locale in the generated order. A key the file lacks takes the English text, so the
 * front end still builds while a translation is under way; the check reports it.
 */
export function arrayOf(file: KeyedTexts): string[] {
  return ARRAY_KEYS.map((key) => {
    const text = file[key];
    return typeof text === "string" && text !== "" ? text : ENGLISH[key];
  });
}

/** The placeholder names of a text, sorted, each as often as it occurs. */
export function placeholdersOf(text: string): string[] {
  return Array.from(text.matchAll(/\{([A-Za-z0-9_]+)\}/g), (match) => match[1]!).sort();
}
