// Numbers and sizes as the interface language writes them: its digits, decimal sign and unit names
// ("0,7 GB" in German, "۰٫۷" in Persian).
import type { LocaleCode } from "./locales";

export type SizeUnit = "gigabyte" | "megabyte";

const formatters = new Map<string, Intl.NumberFormat>();

/** One formatter per locale and options, made once: pages format on every render. */
function formatter(locale: LocaleCode, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const id = `${locale} ${JSON.stringify(options)}`;
  let made = formatters.get(id);
  if (!made) {
    try {
      made = new Intl.NumberFormat(locale, options);
    } catch {
      // An engine that does not know the locale's tag writes it as English does.
      made = new Intl.NumberFormat("en-US", options);
    }
    formatters.set(id, made);
  }
  return made;
}

export function formatNumber(locale: LocaleCode, value: number): string {
  return formatter(locale, {}).format(value);
}

/** An amount of a unit with exactly `fractionDigits` decimals, the unit by its short name in the locale. */
export function formatSize(locale: LocaleCode, amount: number, unit: SizeUnit, fractionDigits: number): string {
  return formatter(locale, {
    style: "unit",
    unit,
    unitDisplay: "short",
    minimumFractionDigits: fractionDigits,
    maximumFractionDigits: fractionDigits,
  }).format(amount);
}
