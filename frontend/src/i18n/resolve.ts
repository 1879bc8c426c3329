// From the setting `general.interfaceLanguage` and the browser's preferred languages to a locale.
import { DEFAULT_LOCALE, isLocaleCode, LANGUAGE_ALIASES, RTL_LOCALES, type LocaleCode } from "./locales";

/** A known code stays; anything else is English. */
export function normaliseLocale(value: unknown): LocaleCode {
  return isLocaleCode(value) ? value : DEFAULT_LOCALE;
}

interface BrowserLanguageSource {
  languages?: readonly string[];
  language?: string;
}

export function browserLanguages(source: BrowserLanguageSource | undefined = globalThis.navigator): string[] {
  const list = (source?.languages ?? []).filter((tag) => tag !== "");
  if (list.length > 0) return [...list];
  return source?.language ? [source.language] : [];
}

function alias(tag: string): string | undefined {
  return Object.hasOwn(LANGUAGE_ALIASES, tag) ? LANGUAGE_ALIASES[tag] : undefined;
}

/** The tag as it is, lower case, its alias, its language part and that part's alias. */
function candidates(tag: string): string[] {
  const cleaned = tag.trim().replaceAll("_", "-");
  if (cleaned === "") return [];
  const lower = cleaned.toLowerCase();
  const language = lower.split("-")[0]!;
  return [cleaned, lower, alias(lower), language, alias(language)].filter((c): c is string => c !== undefined);
}

export function resolveLocale(setting: unknown, browserTags: readonly string[]): LocaleCode {
  if (setting !== "system") return normaliseLocale(setting);
  for (const tag of browserTags) {
    const match = candidates(tag).find(isLocaleCode);
    if (match) return match;
  }
  return DEFAULT_LOCALE;
}

export function textDirection(locale: LocaleCode): "rtl" | "ltr" {
  return RTL_LOCALES.has(locale) ? "rtl" : "ltr";
}
