// The rules every keyed locale file and the translators' context keep.
import { ENGLISH, type TextKey } from "../en-US";
import { ENGLISH_KEYS } from "../tables";
import { placeholdersOf, TRANSLATABLE_KEYS, type KeyedTexts } from "./keyed";

export interface CheckReport {
  errors: string[];
  warnings: string[];
}

// Embedding, override and isolate controls and the implicit marks: they can reorder a text invisibly.
const BIDI_CONTROLS = /[\u200E\u200F\u061C\u202A-\u202E\u2066-\u2069]/u;

/**
 * Names of another desktop's computer, system and file manager ("this Mac", "macOS", "Finder", with a
 * language's endings such as "Macu", "Mac-ൽ"): this desktop is Linux, and the texts say so.
 */
export const OTHER_DESKTOP_NAMES = /macOS|Finder|\bMac(?![a-z]{3})/u;

/**
 * Another desktop's parts and key symbols as English names them: the bar at the top of its screen, its
 * settings application, its application bar, and the Command and Option signs. Here the application's
 * icon sits in the panel's tray, the settings are the desktop's, and keys read Super and Alt.
 */
export const OTHER_DESKTOP_PARTS = /[Mm]enu[ -]?[Bb]ar|System Settings|\bDock\b|[\u2318\u2325]/u;

/** The Command and Option signs, which read the same in every language. */
const OTHER_DESKTOP_KEY_SIGNS = /[\u2318\u2325]/u;

/**
 * Keys whose English once named another desktop's parts, with what it named: their translations were
 * made from that English and are redone from the English as it reads now, and their context note tells
 * translators what this desktop has instead.
 */
export const REWORDED_FOR_THIS_DESKTOP: Readonly<Partial<Record<TextKey, string>>> = {
  "common.openSystemSettings": "System Settings",
  "common.systemSettings": "System Settings",
  "settings.permissions.microphoneDeniedDetail": "System Settings",
  "onboarding.accessibility.blocked": "System Settings",
  "onboarding.allSet.error.mic": "System Settings",
  "onboarding.allSet.error.ax": "System Settings",
};

/** The note that flags a reworded key for translators begins with this. */
export const REWORDED_NOTE = "reworded for this desktop:";

/** The English texts that name another desktop's computer, system, file manager or parts. */
export function checkEnglish(english: Readonly<Record<string, string>>): string[] {
  const errors: string[] = [];
  for (const [key, text] of Object.entries(english)) {
    const named = OTHER_DESKTOP_NAMES.exec(text) ?? OTHER_DESKTOP_PARTS.exec(text);
    if (named) errors.push(`en-US: ${key} names another desktop (${named[0]})`);
  }
  return errors;
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}

export function checkLocaleFile(code: string, file: unknown): CheckReport {
  const report: CheckReport = { errors: [], warnings: [] };
  if (file === undefined) {
    report.errors.push(`${code}: the file locales/${code}.json is missing`);
    return report;
  }
  if (typeof file !== "object" || file === null || Array.isArray(file)) {
    report.errors.push(`${code}: the file must hold one object of key -> text`);
    return report;
  }
  const texts = file as KeyedTexts;
  const expected: ReadonlySet<string> = new Set(TRANSLATABLE_KEYS);
  for (const key of Object.keys(texts)) {
    if (!expected.has(key)) report.errors.push(`${code}: unknown key ${key}`);
  }
  let equalToEnglish = 0;
  for (const key of TRANSLATABLE_KEYS) {
    const text = texts[key];
    if (text === undefined) {
      report.errors.push(`${code}: missing key ${key}`);
      continue;
    }
    if (typeof text !== "string" || text.trim() === "") {
      report.errors.push(`${code}: ${key} has an empty text`);
      continue;
    }
    const english = ENGLISH[key as TextKey];
    if (!sameList(placeholdersOf(text), placeholdersOf(english))) {
      report.errors.push(
        `${code}: ${key} has the placeholders [${placeholdersOf(text).join(", ")}], English has [${placeholdersOf(english).join(", ")}]`,
      );
    }
    if (BIDI_CONTROLS.test(text)) report.errors.push(`${code}: ${key} holds a bidirectional control character`);
    const named = OTHER_DESKTOP_NAMES.exec(text) ?? OTHER_DESKTOP_KEY_SIGNS.exec(text);
    if (named) report.errors.push(`${code}: ${key} names another desktop (${named[0]})`);
    if (text === english) equalToEnglish += 1;
  }
  if (equalToEnglish > 0) report.warnings.push(`${code}: ${equalToEnglish} texts equal to the English ones`);
  return report;
}

interface KeyContext {
  screen?: unknown;
  control?: unknown;
  placeholders?: unknown;
  maxLength?: unknown;
  note?: unknown;
}

/** context.json: one entry per English key, in the English order, naming the English placeholders. */
export function checkContext(context: unknown): string[] {
  if (typeof context !== "object" || context === null) return ["context.json: must hold one object"];
  const entries = context as Record<string, KeyContext>;
  const errors: string[] = [];
  if (!sameList(Object.keys(entries), ENGLISH_KEYS)) {
    errors.push("context.json: its keys must be the English keys in the English order");
  }
  for (const key of ENGLISH_KEYS) {
    const entry = entries[key];
    if (!entry) continue;
    if (typeof entry.screen !== "string" || typeof entry.control !== "string") {
      errors.push(`context.json: ${key} needs a screen and a control`);
    }
    if (!Array.isArray(entry.placeholders) || !sameList([...entry.placeholders].sort(), [...new Set(placeholdersOf(ENGLISH[key]))])) {
      errors.push(`context.json: ${key} must list the placeholders of its English text`);
    }
    if (typeof entry.maxLength !== "number" || entry.maxLength < ENGLISH[key].length) {
      errors.push(`context.json: ${key} needs a length hint no shorter than its English text`);
    }
    if (key in REWORDED_FOR_THIS_DESKTOP && !(typeof entry.note === "string" && entry.note.startsWith(REWORDED_NOTE))) {
      errors.push(`context.json: ${key} once named ${REWORDED_FOR_THIS_DESKTOP[key]}: its note must begin "${REWORDED_NOTE}" and say what this desktop has`);
    }
  }
  return errors;
}
