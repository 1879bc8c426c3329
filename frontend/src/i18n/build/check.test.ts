import { describe, expect, it } from "vitest";
import contextFile from "../context.json";
import { ENGLISH } from "../en-US";
import { ARRAY_KEYS } from "../tables";
import { STOP_FROM_TRAY, STOP_FROM_WINDOW } from "../../hud/hud-texts";
import { checkContext, checkEnglish, checkLocaleFile, OTHER_DESKTOP_NAMES, OTHER_DESKTOP_PARTS, REWORDED_FOR_THIS_DESKTOP } from "./check";
import { arrayOf, TRANSLATABLE_KEYS } from "./keyed";

const complete = (): Record<string, unknown> =>
  Object.fromEntries(TRANSLATABLE_KEYS.map((key) => [key, `« ${ENGLISH[key]} »`]));

describe("the English texts", () => {
  it("name this desktop's computer, system and file manager, not another's", () => {
    expect(Object.entries(ENGLISH).filter(([, text]) => OTHER_DESKTOP_NAMES.test(text))).toEqual([]);
    // Words that only begin like the other desktop's name stay allowed.
    expect(["Machine learning", "Macedonian", "Machen Sie weiter"].filter((text) => OTHER_DESKTOP_NAMES.test(text))).toEqual([]);
  });

  it("name this desktop's tray, settings and keys, not another desktop's parts, the HUD's texts included", () => {
    expect(checkEnglish(ENGLISH)).toEqual([]);
    expect([STOP_FROM_TRAY, STOP_FROM_WINDOW].filter((text) => OTHER_DESKTOP_PARTS.test(text))).toEqual([]);
  });

  it.each([
    ["Stop from the menu bar", "menu bar"],
    ["Open the Menu Bar", "Menu Bar"],
    ["Allow access in System Settings.", "System Settings"],
    ["Keep Kestro in the Dock", "Dock"],
    ["Press \u2318 Space", "\u2318"],
    ["\u2325 Space to stop", "\u2325"],
    ["Kestro runs on this Mac", "Mac"],
  ])("refuses %j in English", (text, named) => {
    expect(checkEnglish({ "common.back": text })).toEqual([`en-US: common.back names another desktop (${named})`]);
  });

  it("leaves words that only contain another desktop's part's name", () => {
    expect(checkEnglish({ a: "Docking station", b: "the system's settings", c: "Shift+Alt" })).toEqual([]);
  });
});

describe("checking a keyed locale file", () => {
  it("accepts a complete file without warnings", () => {
    expect(checkLocaleFile("fr", complete())).toEqual({ errors: [], warnings: [] });
  });

  it.each([
    { fault: "a missing key", edit: (f: Record<string, unknown>) => delete f["common.back"], error: "fr: missing key common.back" },
    { fault: "an unknown key", edit: (f: Record<string, unknown>) => (f["common.forward"] = "x"), error: "fr: unknown key common.forward" },
    {
      fault: "an English-only key",
      edit: (f: Record<string, unknown>) => (f["settings.updater.ready"] = "x {version}"),
      error: "fr: unknown key settings.updater.ready",
    },
    {
      fault: "a fixed language name",
      edit: (f: Record<string, unknown>) => (f["interfaceLanguage.de"] = "Allemand"),
      error: "fr: unknown key interfaceLanguage.de",
    },
    { fault: "an empty text", edit: (f: Record<string, unknown>) => (f["common.back"] = "  "), error: "fr: common.back has an empty text" },
    { fault: "a text that is not a string", edit: (f: Record<string, unknown>) => (f["common.back"] = 3), error: "fr: common.back has an empty text" },
    {
      fault: "a renamed placeholder",
      edit: (f: Record<string, unknown>) => (f["onboarding.stepCounter"] = "Étape {step} sur {count}"),
      error: "fr: onboarding.stepCounter has the placeholders [count, step], English has [step, total]",
    },
    {
      fault: "a dropped placeholder",
      edit: (f: Record<string, unknown>) => (f["settings.dictation.models.progressPercent"] = "%"),
      error: "fr: settings.dictation.models.progressPercent has the placeholders [], English has [percent]",
    },
    {
      fault: "a bidirectional override",
      edit: (f: Record<string, unknown>) => (f["common.back"] = "Retour\u202E"),
      error: "fr: common.back holds a bidirectional control character",
    },
    {
      fault: "a right-to-left mark",
      edit: (f: Record<string, unknown>) => (f["common.back"] = "\u200FRetour"),
      error: "fr: common.back holds a bidirectional control character",
    },
    {
      fault: "another desktop's computer",
      edit: (f: Record<string, unknown>) => (f["settings.about.privacy"] = "Votre audio ne quitte jamais ce Mac."),
      error: "fr: settings.about.privacy names another desktop (Mac)",
    },
    {
      fault: "another desktop's computer with an ending",
      edit: (f: Record<string, unknown>) => (f["settings.about.privacy"] = "Zvuk nikdy neopustí tohoto Macu."),
      error: "fr: settings.about.privacy names another desktop (Mac)",
    },
    {
      fault: "another desktop's system",
      edit: (f: Record<string, unknown>) => (f["settings.about.tagline"] = "Dictée locale pour macOS"),
      error: "fr: settings.about.tagline names another desktop (macOS)",
    },
    {
      fault: "another desktop's Command sign",
      edit: (f: Record<string, unknown>) => (f["onboarding.allSet.hintAfter"] = "Appuyez sur \u2318 D n’importe où."),
      error: "fr: onboarding.allSet.hintAfter names another desktop (\u2318)",
    },
    {
      fault: "another desktop's Option sign",
      edit: (f: Record<string, unknown>) => (f["onboarding.allSet.hintAfter"] = "\u2325 Espace"),
      error: "fr: onboarding.allSet.hintAfter names another desktop (\u2325)",
    },
    {
      fault: "another desktop's file manager",
      edit: (f: Record<string, unknown>) => (f["settings.dictation.models.showInFinder"] = "Voir dans le Finder"),
      error: "fr: settings.dictation.models.showInFinder names another desktop (Finder)",
    },
  ])("fails on $fault", ({ edit, error }) => {
    const file = complete();
    edit(file);
    expect(checkLocaleFile("fr", file).errors).toEqual([error]);
  });

  it.each([
    { file: undefined, error: "fr: the file locales/fr.json is missing" },
    { file: ["Retour"], error: "fr: the file must hold one object of key -> text" },
    { file: null, error: "fr: the file must hold one object of key -> text" },
  ])("fails on the file $file", ({ file, error }) => {
    expect(checkLocaleFile("fr", file).errors).toEqual([error]);
  });

  it("warns on texts equal to the English ones", () => {
    const file = complete();
    file["common.back"] = ENGLISH["common.back"];
    file["settings.about.openSourceLicense"] = ENGLISH["settings.about.openSourceLicense"];
    expect(checkLocaleFile("fr", file)).toEqual({ errors: [], warnings: ["fr: 2 texts equal to the English ones"] });
  });
});

describe("generating a locale's array", () => {
  it("follows the reference order and takes English for what the file lacks", () => {
    const file = complete();
    delete file["common.cancel"];
    const texts = arrayOf(file);
    expect(texts).toHaveLength(ARRAY_KEYS.length);
    expect(texts[ARRAY_KEYS.indexOf("common.back")]).toBe(`« ${ENGLISH["common.back"]} »`);
    expect(texts[ARRAY_KEYS.indexOf("common.cancel")]).toBe("Cancel");
    expect(texts[ARRAY_KEYS.indexOf("interfaceLanguage.de")]).toBe("Deutsch");
  });
});

describe("the translators' context", () => {
  const context = contextFile as unknown as Record<string, Record<string, unknown>>;

  it("covers every key as the checker wants it", () => {
    expect(checkContext(context)).toEqual([]);
  });

  it("flags for translators every key that once named another desktop's parts", () => {
    expect(Object.keys(REWORDED_FOR_THIS_DESKTOP)).toHaveLength(6);
    for (const key of Object.keys(REWORDED_FOR_THIS_DESKTOP)) expect(context[key]!.note).toMatch(/^reworded for this desktop: /);
  });

  it.each([
    { fault: "a key left out", edit: (c: Record<string, Record<string, unknown>>) => delete c["common.back"] },
    { fault: "wrong placeholders", edit: (c: Record<string, Record<string, unknown>>) => (c["onboarding.stepCounter"]!.placeholders = ["step"]) },
    { fault: "a length hint below the English", edit: (c: Record<string, Record<string, unknown>>) => (c["common.continue"]!.maxLength = 3) },
    { fault: "a reworded key without its flag", edit: (c: Record<string, Record<string, unknown>>) => delete c["common.systemSettings"]!.note },
    {
      fault: "a reworded key whose note does not say so",
      edit: (c: Record<string, Record<string, unknown>>) => (c["onboarding.allSet.error.ax"]!.note = "an error message"),
    },
  ])("fails on $fault", ({ edit }) => {
    const copy = structuredClone(context);
    edit(copy);
    expect(checkContext(copy)).toHaveLength(1);
  });
});
