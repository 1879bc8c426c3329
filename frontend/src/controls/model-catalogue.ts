// The pages' copy of the compiled model catalogue (model-catalogue.json; a native test compares it with
// the program's catalogue), reduced to what they show, and the values derived from it.
import catalogue from "./model-catalogue.json";
import { LOCALES } from "../i18n/locales";

export interface Language {
  code: string;
  englishName: string;
}

export interface SpeechModel {
  id: string;
  name: string;
  modelType: string;
  format: string;
  totalSize: number;
  /** Sorted by English name. */
  languages: readonly Language[];
  /** False when the program does not know the model's file digests, so it never offers its download. */
  downloadable: boolean;
}

/** A value made on its first read and kept. */
function onFirstRead<T>(make: () => T): () => T {
  let value: T | undefined;
  return () => (value ??= make());
}

// Made when a page first lists languages: the collator's first use loads the collation data, a cost that
// a page showing no list (the HUD, the welcome step) need not pay while it loads.
const englishCollator = onFirstRead(() => new Intl.Collator("en"));

/** English names of the spoken languages: the interface locales' names, "en-US" being the code "en". */
const ENGLISH_NAMES: ReadonlyMap<string, string> = new Map(
  LOCALES.map((locale) => [locale.code === "en-US" ? "en" : locale.code, locale.englishName]),
);

/** The English name of a code; an unlisted code names itself. */
export function englishName(code: string): string {
  return ENGLISH_NAMES.get(code) ?? code;
}

function byEnglishName(codes: readonly string[]): Language[] {
  const collator = englishCollator();
  return codes
    .map((code) => ({ code, englishName: englishName(code) }))
    .sort((a, b) => collator.compare(a.englishName, b.englishName));
}

/** The speech models in catalogue order; the first is the primary model. */
export const SPEECH_MODELS: readonly SpeechModel[] = catalogue.speechModels.map((model) => {
  const languages = onFirstRead(() => byEnglishName(model.languages));
  return {
    ...model,
    get languages() {
      return languages();
    },
    downloadable: !("downloadable" in model) || model.downloadable !== false,
  };
});

export const PRIMARY_MODEL: SpeechModel = SPEECH_MODELS[0]!;

export const SMART_TURN_MODEL = {
  id: catalogue.smartTurn.id,
  totalSize: catalogue.smartTurn.totalSize,
  languages: new Set<string>(catalogue.smartTurn.languages),
} as const;

const SPOKEN_CODES: ReadonlySet<string> = new Set(catalogue.speechModels.flatMap((model) => model.languages));

/** Every language some speech model recognises, sorted by English name. */
export const spokenLanguages: () => readonly Language[] = onFirstRead(() => byEnglishName([...SPOKEN_CODES]));

export function isSpokenLanguage(code: string): boolean {
  return SPOKEN_CODES.has(code);
}

/** A listed code stays; anything else is "en". */
export function normalizeSpokenLanguage(value: unknown): string {
  return typeof value === "string" && isSpokenLanguage(value) ? value : "en";
}

export function modelSupports(model: SpeechModel, language: string): boolean {
  return model.languages.some((entry) => entry.code === language);
}

/** The speech models that recognise a language (normalised first), in catalogue order. */
export function modelsForLanguage(language: unknown): SpeechModel[] {
  const code = normalizeSpokenLanguage(language);
  return SPEECH_MODELS.filter((model) => modelSupports(model, code));
}

/** The first model in catalogue order that recognises the language. */
export function recommendedModel(language: unknown): SpeechModel | undefined {
  return modelsForLanguage(language)[0];
}

export function speechModel(id: string | null | undefined): SpeechModel | undefined {
  return SPEECH_MODELS.find((model) => model.id === id);
}

/** Smart Turn judges the language: trimmed, with "" and "auto" read as English; nothing else is normalised. */
export function smartTurnSupports(language: unknown): boolean {
  const code = typeof language === "string" ? language.trim() : "";
  return SMART_TURN_MODEL.languages.has(code === "" || code === "auto" ? "en" : code);
}
