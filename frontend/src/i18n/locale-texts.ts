// The generated arrays of every locale, which the build ships as a file beside the script bundle.
import LOCALE_TEXTS_URL from "./generated/locale-texts.json?url";
import { localeTextsOf, type GeneratedLocale } from "./tables";

/** Fetches and reads the file; a file that is not there stops with its status. */
export async function readLocaleTexts(): Promise<Record<string, GeneratedLocale>> {
  const response = await fetch(LOCALE_TEXTS_URL);
  if (!response.ok) throw new Error(`Cannot read the interface-language texts: ${response.status} ${response.statusText}`.trim());
  return localeTextsOf(await response.json());
}
