import { afterEach, describe, expect, it, vi } from "vitest";
import { ENGLISH, ENGLISH_ONLY_KEYS } from "./en-US";
import { LANGUAGE_OPTIONS, LOCALES, languageLabelKey } from "./locales";
import { readLocaleTexts } from "./locale-texts";
import { ARRAY_KEYS, buildLocaleTable, buildTables, ENGLISH_KEYS } from "./tables";
import { fillPlaceholders, lookup } from "./text";

// The reference key order, group by group, as the screens' texts are laid down.
const KEY_GROUPS: [string, string][] = [
  ["common.", "back continue cancel stopRecording loading loadingEllipsis checking working enable enabled openSettings openSystemSettings systemSettings unavailable versionFallback recorder.recording recorder.shortcutSet recorder.keySet"],
  ["interfaceLanguage.", "system af am ar as az ba be bg bn bo br bs ca cs cy da de el enUS es et eu fa fi fo fr gl gu ha haw he hi hr ht hu hy id is it ja jw ka kk km kn ko la lb ln lo lt lv mg mi mk ml mn mr ms mt my ne nl nn no oc pa pl ps pt ro ru sa sd si sk sl sn so sq sr su sv sw ta te tg th tk tl tr tt uk ur uz vi yi yo zh"],
  ["settings.", "ariaLabel loadError"],
  ["settings.tabs.", "general dictation features permissions about"],
  ["settings.general.", "launchAtLogin autoCheckUpdates autoDownloadUpdates status showStatusOverlay showStatusOverlaySub appearanceGroup appearance appearanceAuto appearanceLight appearanceDark interfaceLanguage"],
  ["settings.dictation.", "shortcutGroup activationShortcut activationShortcutSub recordShortcut recordingShortcut removeShortcut clearShortcutError microphoneGroup inputDevice inputDeviceSub systemDefault inputDeviceUnavailable inputDevicesUnavailable unavailableDevice languageGroup spokenLanguage spokenLanguageSub spokenLanguageRequires spokenLanguageSelect spokenLanguageDownloading speechModels speechModel modelFiles modelFilesSub openModelSetup model.ready.badge model.ready.detail model.ready.action model.missing.badge model.missing.detail model.missing.action model.checking.badge model.checking.detail model.checking.action models.parakeet06Name models.whisperTurboName models.installedHeader models.availableHeader models.download models.select models.remove models.downloading models.cancel models.retry models.downloadNamed models.retryNamed models.selectNamed models.removeNamed models.live.connecting models.live.waiting models.live.downloading models.live.verifying models.live.ready models.live.stopped models.progressPercent models.transferBasic models.transferWithRate models.transferWithEta models.timeUnderMinute models.timeAboutMinutes models.notForLanguage models.requiredForLanguage models.includesLanguage models.languageNotIncluded models.languageCount models.languageCountOne models.active models.fastest models.higherAccuracy models.mostLanguages models.modelIdChecking models.status models.status.ready models.status.missing models.status.connecting models.status.waiting models.status.verifying models.status.failed models.status.cancelled models.status.checking models.status.unavailable models.status.readyDetail models.status.missingDetail models.status.checkingDetail models.status.unavailableDetail models.modelsFolder models.showInFinder models.location models.locationDetail models.locationFallback models.offlineHint"],
  ["settings.features.", "completion afterDictationKey afterDictationKeySub afterDictationUnavailableSub unavailable keyToPress keyToPressSub keyToPressUnknown record recordingFinalKey resetFinalKey recordFinalKeyUnsupported recordFinalKeySaveError smartTurnModel smartTurnModelSub smartTurnModelDownloadedSub smartTurnUnsupportedSub smartTurnUnsupportedBadge smartTurnTitle smartTurnDeferred required download removeSmartTurnModel"],
  ["settings.permissions.", "requiredAccess microphone accessibility checkingDetail granted required open allowed microphoneAllowedDetail accessibilityAllowedDetail notRequested microphoneNotRequestedDetail denied microphoneDeniedDetail restricted microphoneRestrictedDetail microphoneUnsupportedDetail needsAccess accessibilityNeedsDetail accessibilityUnsupportedDetail statusCheck recheckPermissions recheckDetail checkNow openUnavailable openNamed"],
  ["settings.about.", "versionPrefix tagline version speechModel openSourceLicense downloadInstall downloadUpdate restartToUpdate checkUpdates releaseNotes acknowledgements updateDidNotComplete privacy linkNotOpened"],
  ["settings.updater.", "checking available downloading ready upToDate notConfigured installing newerVersion"],
  ["onboarding.", "stepCounter privateLine"],
  ["onboarding.sidebar.", "setupAssistant"],
  ["onboarding.steps.", "welcome microphone accessibility shortcut language model afterDictation smartTurn permissions allSet"],
  ["onboarding.welcome.", "title subtitle getStarted skipSetup"],
  ["onboarding.microphone.", "title body rowTitle"],
  ["onboarding.permission.", "enabled accessDenied requesting notYetEnabled"],
  ["onboarding.accessibility.", "title body rowTitle blocked restartKestro"],
  ["onboarding.permissions.", "title body enableNamed live.granted live.requesting"],
  ["onboarding.shortcut.", "title body cardTitle cardSub quickPresets comingSoon soon recording record reset unavailable recordingUnavailable fnUnsupported"],
  ["onboarding.language.", "title body selectPlaceholder supported"],
  ["onboarding.model.", "title body subtitle badge required progressAria download error.network error.sha256 error.size error.io error.diskFull error.cancelled error.manifest error.selection live.connecting live.waiting live.downloading live.verifying live.ready live.failed live.paused status.checking status.preparing status.connecting status.waiting status.downloading status.verifying status.downloaded status.ready status.present status.paused status.failed downloaded tryAgain resume offlineHint"],
  ["onboarding.afterDictation.", "title body enableTitle enableSub unsupportedEnableSub unsupportedTitle unsupportedBody keyLabel quickPresets smartTurnName smartTurnSub required downloadRequired download finishSetup smartTurnEnabledNote smartTurnSkippedNote"],
  ["onboarding.smartTurn.", "title body subtitle badge progressAria download tryAgain live.connecting live.waiting live.downloading live.verifying live.ready live.failed status.checking status.available status.connecting status.waiting status.downloading status.verifying status.ready status.failed status.unavailable"],
  ["onboarding.allSet.", "title hintBefore hintAfter privateHint starting start stop noShortcutHint windowListHint error.model error.mic error.ax error.secureInput error.empty error.decode error.generic"],
];

// The spoken languages of the speech-model catalogue.
const CATALOGUE_LANGUAGES =
  "af sq am ar hy as az ba eu be bn bs br bg ca zh hr cs da nl en et fo fi fr gl ka de el gu ht ha haw he hi hu is id it ja jw kn kk km ko lo la lv ln lt lb mk mg ms ml mt mi mr mn my ne no nn oc ps fa pl pt pa ro ru sa sr sn sd si sk sl so es su sw sv tl tg ta tt te th bo tr tk uk ur uz vi cy yi yo";

const arrayFor = (text: (key: string, i: number) => string) => ARRAY_KEYS.map(text);

describe("the English table", () => {
  it("holds the 442 keys in the reference order", () => {
    const expected = KEY_GROUPS.flatMap(([prefix, rest]) => rest.split(" ").map((name) => prefix + name));
    expect(ENGLISH_KEYS).toEqual(expected);
    expect(ENGLISH_KEYS).toHaveLength(442);
  });

  it("has one locale per catalogue language, English as en-US", () => {
    const codes = CATALOGUE_LANGUAGES.split(" ").map((code) => (code === "en" ? "en-US" : code));
    expect(LOCALES.map((locale) => locale.code).sort()).toEqual(codes.sort());
  });

  it("orders the options as English collation orders the English names, after System Default", () => {
    const byName = [...LOCALES].sort((a, b) => new Intl.Collator("en").compare(a.englishName, b.englishName));
    expect(LANGUAGE_OPTIONS.map((option) => option.value)).toEqual(["system", ...byName.map((locale) => locale.code)]);
    expect(LANGUAGE_OPTIONS[0]!.labelKey).toBe("interfaceLanguage.system");
    expect(LANGUAGE_OPTIONS.find((option) => option.value === "en-US")!.labelKey).toBe("interfaceLanguage.enUS");
  });

  it("names every language by its own name", () => {
    for (const locale of LOCALES) expect(ENGLISH[languageLabelKey(locale.code) as keyof typeof ENGLISH]).toBe(locale.nativeName);
    expect(ENGLISH["interfaceLanguage.system"]).toBe("System Default");
  });
});

describe("building a locale's table", () => {
  it.each([
    { length: ARRAY_KEYS.length - 1 },
    { length: ARRAY_KEYS.length + 1 },
    { length: ENGLISH_KEYS.length },
    { length: 0 },
  ])("stops on an array of $length texts, naming the locale", ({ length }) => {
    expect(() => buildLocaleTable("de", { texts: Array(length).fill("x") })).toThrow(
      new Error("Incomplete generated interface-language bundle: de"),
    );
  });

  it("stops on a locale without an array", () => {
    expect(() => buildTables({})).toThrow("Incomplete generated interface-language bundle: af");
  });

  it("maps the array in reference order, keeps English-only keys English, then corrections, then names", () => {
    const table = buildLocaleTable("de", {
      texts: arrayFor((key) => `de:${key}`),
      corrections: { "common.back": "Zurück", "interfaceLanguage.fr": "Französisch" },
    });
    expect(ENGLISH_ONLY_KEYS).toHaveLength(5);
    expect(ARRAY_KEYS).toHaveLength(442 - 5);
    for (const key of ENGLISH_ONLY_KEYS) expect(table[key]).toBe(ENGLISH[key]);
    expect(table["common.back"]).toBe("Zurück");
    expect(table["common.continue"]).toBe("de:common.continue");
    expect(table["onboarding.allSet.error.generic"]).toBe("de:onboarding.allSet.error.generic");
    expect(table["interfaceLanguage.system"]).toBe("de:interfaceLanguage.system");
    expect(table["interfaceLanguage.de"]).toBe("Deutsch");
    expect(table["interfaceLanguage.enUS"]).toBe("English");
    expect(table["interfaceLanguage.fr"]).toBe("Français");
  });
});

describe("reading the generated arrays", () => {
  const answer = (response: Response) => {
    const fetch = vi.fn(async (_url: string) => response);
    vi.stubGlobal("fetch", fetch);
    return fetch;
  };
  afterEach(() => vi.unstubAllGlobals());

  it("takes each locale's array from the shipped file, texts of every script and escapes included", async () => {
    const arrays = {
      de: ["Zurück", 'Schließen "jetzt"', "a\\b\nc"],
      ja: ["戻る", "{model} をダウンロード中"],
      ar: ["رجوع", ""],
    };
    const fetch = answer(new Response(JSON.stringify(arrays), { headers: { "Content-Type": "application/json" } }));
    expect(await readLocaleTexts()).toEqual({
      de: { texts: arrays.de },
      ja: { texts: arrays.ja },
      ar: { texts: arrays.ar },
    });
    expect(fetch.mock.calls[0]?.[0]).toMatch(/locale-texts\.json$/);
  });

  it("leaves out what is not an array, so that locale's table stops the page", async () => {
    answer(new Response(JSON.stringify({ de: "Zurück", fr: null, ja: ["戻る"] })));
    const generated = await readLocaleTexts();
    expect(generated).toEqual({ ja: { texts: ["戻る"] } });
    expect(() => buildLocaleTable("de", generated.de)).toThrow("Incomplete generated interface-language bundle: de");
  });

  it.each([
    ["a missing file", new Response("not found", { status: 404, statusText: "Not Found" }), "Cannot read the interface-language texts: 404 Not Found"],
    ["a file that is not JSON", new Response("{ de: [", { status: 200 }), /JSON/],
  ])("fails on %s", async (_case, response, error) => {
    answer(response);
    await expect(readLocaleTexts()).rejects.toThrow(error);
  });
});

describe("text lookup", () => {
  it.each([
    { params: { step: 2, total: 8 }, text: "Step 2 of 8" },
    { params: { step: 2 }, text: "Step 2 of " },
    { params: { step: 2, total: null }, text: "Step 2 of " },
    { params: undefined, text: "Step  of " },
    { params: { step: 0, total: "eight" }, text: "Step 0 of eight" },
  ])("stepCounter with $params reads '$text'", ({ params, text }) => {
    expect(lookup("en-US", "onboarding.stepCounter", params)).toBe(text);
  });

  it.each([
    ["{model} is downloading for {language}", { model: "Whisper", language: "Welsh" }, "Whisper is downloading for Welsh"],
    ["{a}{a}", { a: false }, "falsefalse"],
    ["{not a placeholder} {x-y}", { x: 1 }, "{not a placeholder} {x-y}"],
    ["{percent}%", { percent: 42 }, "42%"],
  ])("fills %s", (text, params, filled) => {
    expect(fillPlaceholders(text, params)).toBe(filled);
  });

  it.each([
    ["de", { step: 2, total: 8 }, "Schritt 2 von 8"],
    ["fa", { step: 2, total: 8 }, "مرحلهٔ ۲ از ۸"],
    ["mr", { step: 12, total: 1234 }, "१,२३४ पैकी पायरी १२"],
    // A text stays as it was given.
    ["de", { step: 1234.5, total: "8" }, "Schritt 1.234,5 von 8"],
  ] as const)("writes the numbers of a text as %s does: %j", (locale, params, text) => {
    expect(lookup(locale, "onboarding.stepCounter", params)).toBe(text);
  });

  it("writes the number of languages supported in the language's digits", () => {
    expect(lookup("en-US", "onboarding.language.supported", { count: 99 })).toBe("99 languages supported");
    expect(lookup("fa", "onboarding.language.supported", { count: 99 })).toBe("پشتیبانی از ۹۹ زبان");
    expect(lookup("bn", "onboarding.language.supported", { count: 99 })).toBe("৯৯টি ভাষা সমর্থিত");
  });

  it("uses English for the English-only keys in every locale and each language's own name", () => {
    expect(lookup("de", "settings.updater.ready", { version: "2.0" })).toBe("Version 2.0 is ready to install");
    expect(lookup("ja", "interfaceLanguage.de")).toBe("Deutsch");
  });
});
