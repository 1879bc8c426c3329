import { afterEach, describe, expect, it, vi } from "vitest";
import { LOCALES } from "../i18n/locales";
import {
  englishName,
  modelsForLanguage,
  normalizeSpokenLanguage,
  recommendedModel,
  smartTurnSupports,
  SMART_TURN_MODEL,
  SPEECH_MODELS,
  spokenLanguages,
} from "./model-catalogue";

describe("the catalogue copy", () => {
  it("lists three speech models and Smart Turn's 23 languages", () => {
    expect(SPEECH_MODELS.map((model) => [model.id, model.languages.length])).toEqual([
      ["parakeet-tdt-0.6b-v3-int8", 25],
      ["parakeet-tdt-1.1b-int8", 1],
      ["whisper-large-v3-turbo-int8", 99],
    ]);
    expect(SMART_TURN_MODEL.languages.size).toBe(23);
  });

  it("its spoken languages are the interface languages, in the same English order", () => {
    expect(spokenLanguages().map((language) => (language.code === "en" ? "en-US" : language.code))).toEqual(
      LOCALES.map((locale) => locale.code),
    );
    expect(spokenLanguages().slice(0, 3).map((language) => language.englishName)).toEqual(["Afrikaans", "Albanian", "Amharic"]);
  });

  it("each model's languages are sorted by English name", () => {
    expect(SPEECH_MODELS[0]!.languages.slice(0, 4).map((language) => language.code)).toEqual(["bg", "hr", "cs", "da"]);
  });
});

describe("sorting by English name", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.resetModules();
  });

  it("waits for the first list that is read, and is done once per list", async () => {
    vi.resetModules();
    const RealCollator = Intl.Collator;
    const made = vi.spyOn(Intl, "Collator").mockImplementation(function (...args: ConstructorParameters<typeof Intl.Collator>) {
      return new RealCollator(...args);
    } as unknown as typeof Intl.Collator);
    const fresh = await import("./model-catalogue");
    expect(fresh.normalizeSpokenLanguage("de")).toBe("de");
    expect(fresh.PRIMARY_MODEL.downloadable).toBe(true);
    expect(made).not.toHaveBeenCalled();

    const first = fresh.SPEECH_MODELS[2]!.languages;
    expect(fresh.SPEECH_MODELS[2]!.languages).toBe(first);
    expect(fresh.spokenLanguages()).toBe(fresh.spokenLanguages());
    expect(made).toHaveBeenCalledTimes(1);
  });
});

describe("derived values", () => {
  it.each([
    { language: "ja", normalized: "ja", models: ["whisper-large-v3-turbo-int8"] },
    { language: "en", normalized: "en", models: ["parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-1.1b-int8", "whisper-large-v3-turbo-int8"] },
    { language: "de", normalized: "de", models: ["parakeet-tdt-0.6b-v3-int8", "whisper-large-v3-turbo-int8"] },
    { language: "haw", normalized: "haw", models: ["whisper-large-v3-turbo-int8"] },
    { language: "en-US", normalized: "en", models: ["parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-1.1b-int8", "whisper-large-v3-turbo-int8"] },
    { language: "auto", normalized: "en", models: ["parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-1.1b-int8", "whisper-large-v3-turbo-int8"] },
    { language: undefined, normalized: "en", models: ["parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-1.1b-int8", "whisper-large-v3-turbo-int8"] },
  ])("$language", ({ language, normalized, models }) => {
    expect(normalizeSpokenLanguage(language)).toBe(normalized);
    expect(modelsForLanguage(language).map((model) => model.id)).toEqual(models);
    expect(recommendedModel(language)?.id).toBe(models[0]);
  });

  it.each([
    { language: "ja", supported: true },
    { language: " ja ", supported: true },
    { language: "is", supported: false },
    { language: "th", supported: false },
    { language: "auto", supported: true },
    { language: "", supported: true },
    { language: "EN", supported: false },
    { language: "en-US", supported: false },
  ])("Smart Turn supports $language: $supported", ({ language, supported }) => {
    expect(smartTurnSupports(language)).toBe(supported);
  });

  it("an unlisted code names itself", () => {
    expect([englishName("el"), englishName("xx")]).toEqual(["Greek", "xx"]);
  });
});
