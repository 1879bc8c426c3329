import { describe, expect, it } from "vitest";
import { browserLanguages, normaliseLocale, resolveLocale, textDirection } from "./resolve";

describe("resolving the interface language", () => {
  it.each([
    { setting: "system", tags: ["pt-BR"], locale: "pt" },
    { setting: "system", tags: ["en-GB"], locale: "en-US" },
    { setting: "system", tags: ["nb-NO"], locale: "no" },
    { setting: "system", tags: ["iw"], locale: "he" },
    { setting: "system", tags: ["fil-PH"], locale: "tl" },
    { setting: "system", tags: ["jv"], locale: "jw" },
    { setting: "system", tags: ["zh-Hant-TW"], locale: "zh" },
    { setting: "system", tags: ["xx", "de-AT"], locale: "de" },
    { setting: "system", tags: [], locale: "en-US" },
    { setting: "system", tags: ["en-US"], locale: "en-US" },
    { setting: "system", tags: [" fr_CA "], locale: "fr" },
    { setting: "system", tags: ["HAW"], locale: "haw" },
    { setting: "system", tags: ["in-ID"], locale: "id" },
    { setting: "system", tags: ["  ", "constructor", "ar-EG"], locale: "ar" },
    { setting: "system", tags: ["xx-YY"], locale: "en-US" },
    { setting: "fr", tags: ["de"], locale: "fr" },
    { setting: "en", tags: ["de"], locale: "en-US" },
    { setting: "pt-BR", tags: ["pt"], locale: "en-US" },
    { setting: "FR", tags: [], locale: "en-US" },
    { setting: "iw", tags: [], locale: "en-US" },
    { setting: undefined, tags: ["de"], locale: "en-US" },
    { setting: null, tags: ["de"], locale: "en-US" },
  ])("setting $setting with $tags resolves to $locale", ({ setting, tags, locale }) => {
    expect(resolveLocale(setting, tags)).toBe(locale);
  });

  it.each([
    ["de", "de"],
    ["en-US", "en-US"],
    ["en", "en-US"],
    ["system", "en-US"],
    [42, "en-US"],
  ])("normalises %s to %s", (value, locale) => {
    expect(normaliseLocale(value)).toBe(locale);
  });

  it.each([
    ["ar", "rtl"],
    ["fa", "rtl"],
    ["he", "rtl"],
    ["ps", "rtl"],
    ["sd", "rtl"],
    ["ur", "rtl"],
    ["yi", "rtl"],
    ["en-US", "ltr"],
    ["de", "ltr"],
    ["ug" as never, "ltr"],
  ] as const)("%s is written %s", (locale, direction) => {
    expect(textDirection(locale)).toBe(direction);
  });

  it.each([
    { source: { languages: ["de-AT", "", "fr"], language: "it" }, tags: ["de-AT", "fr"] },
    { source: { languages: ["", ""], language: "it" }, tags: ["it"] },
    { source: { languages: [], language: "" }, tags: [] },
    { source: {}, tags: [] },
  ])("reads the browser languages of $source", ({ source, tags }) => {
    expect(browserLanguages(source)).toEqual(tags);
  });
});
