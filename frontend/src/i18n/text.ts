// Text lookup with placeholders filled.
import { ENGLISH, type TextKey } from "./en-US";
import type { LocaleCode } from "./locales";
import { readLocaleTexts } from "./locale-texts";
import { formatNumber } from "./numbers";
import { buildTables, type GeneratedLocale, type TextTable } from "./tables";

export type TextParams = Readonly<Record<string, unknown>>;

/** A text function bound to one locale, which also writes the numbers and sizes that go into its texts. */
export interface Translate {
  (key: TextKey, params?: TextParams): string;
  readonly locale: LocaleCode;
}

export type LocaleTablesState =
  | { readonly status: "pending" }
  | { readonly status: "ready" }
  | { readonly status: "failed"; readonly error: unknown };

// English is at hand from the start; the other 98 tables are built once, when the page asks for them
// (at the latest right after its first frame, see main.tsx).
let tables: Partial<Record<LocaleCode, TextTable>> = { "en-US": ENGLISH };
let state: LocaleTablesState = { status: "pending" };
let loading: Promise<void> | undefined;
const listeners = new Set<() => void>();

function settle(next: LocaleTablesState): void {
  state = next;
  for (const listener of listeners) listener();
}

/**
 * Builds the tables of every locale, once, from the arrays that `read` gives (the shipped file unless a
 * test brings its own); later calls share the first one's result.
 */
export function loadLocaleTables(read: () => Promise<Record<string, GeneratedLocale>> = readLocaleTexts): Promise<void> {
  loading ??= read()
    .then((generated) => {
      tables = buildTables(generated);
      settle({ status: "ready" });
    })
    .catch((error: unknown) => {
      settle({ status: "failed", error });
      throw error;
    });
  return loading;
}

export function localeTablesState(): LocaleTablesState {
  return state;
}

export function subscribeLocaleTables(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/**
 * Replaces each {name} by its parameter, a number as `locale` writes it; a missing, null or undefined one
 * gives "".
 */
export function fillPlaceholders(text: string, params?: TextParams, locale: LocaleCode = "en-US"): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (_whole, name: string) => {
    const value = params?.[name];
    if (value === undefined || value === null) return "";
    return typeof value === "number" ? formatNumber(locale, value) : String(value);
  });
}

/**
 * The text of a key in a locale; a key outside the English table reads as itself. Until the tables are
 * built a locale reads as English (the language provider shows no page in another locale before then).
 */
export function lookup(locale: LocaleCode, key: TextKey, params?: TextParams): string {
  const text = (tables[locale] ?? ENGLISH)[key];
  return text === undefined ? key : fillPlaceholders(text, params, locale);
}

export function translator(locale: LocaleCode): Translate {
  return Object.assign((key: TextKey, params?: TextParams) => lookup(locale, key, params), { locale });
}
