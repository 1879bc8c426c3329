// The interface languages: code (the value stored in `general.interfaceLanguage`), English name (which
// orders the language selector) and the name shown for it in every interface language.
export const LOCALES = [
  { code: "af", englishName: "Afrikaans", nativeName: "Afrikaans" },
  { code: "sq", englishName: "Albanian", nativeName: "Shqip" },
  { code: "am", englishName: "Amharic", nativeName: "አማርኛ" },
  { code: "ar", englishName: "Arabic", nativeName: "العربية" },
  { code: "hy", englishName: "Armenian", nativeName: "Հայերեն" },
  { code: "as", englishName: "Assamese", nativeName: "অসমীয়া" },
  { code: "az", englishName: "Azerbaijani", nativeName: "Azərbaycan" },
  { code: "ba", englishName: "Bashkir", nativeName: "Башҡорт" },
  { code: "eu", englishName: "Basque", nativeName: "Euskara" },
  { code: "be", englishName: "Belarusian", nativeName: "Беларуская" },
  { code: "bn", englishName: "Bengali", nativeName: "বাংলা" },
  { code: "bs", englishName: "Bosnian", nativeName: "Bosanski" },
  { code: "br", englishName: "Breton", nativeName: "Brezhoneg" },
  { code: "bg", englishName: "Bulgarian", nativeName: "Български" },
  { code: "ca", englishName: "Catalan", nativeName: "Català" },
  { code: "zh", englishName: "Chinese", nativeName: "中文" },
  { code: "hr", englishName: "Croatian", nativeName: "Hrvatski" },
  { code: "cs", englishName: "Czech", nativeName: "Čeština" },
  { code: "da", englishName: "Danish", nativeName: "Dansk" },
  { code: "nl", englishName: "Dutch", nativeName: "Nederlands" },
  { code: "en-US", englishName: "English", nativeName: "English" },
  { code: "et", englishName: "Estonian", nativeName: "Eesti" },
  { code: "fo", englishName: "Faroese", nativeName: "Føroyskt" },
  { code: "fi", englishName: "Finnish", nativeName: "Suomi" },
  { code: "fr", englishName: "French", nativeName: "Français" },
  { code: "gl", englishName: "Galician", nativeName: "Galego" },
  { code: "ka", englishName: "Georgian", nativeName: "ქართული" },
  { code: "de", englishName: "German", nativeName: "Deutsch" },
  { code: "el", englishName: "Greek", nativeName: "Ελληνικά" },
  { code: "gu", englishName: "Gujarati", nativeName: "ગુજરાતી" },
  { code: "ht", englishName: "Haitian Creole", nativeName: "Kreyòl ayisyen" },
  { code: "ha", englishName: "Hausa", nativeName: "Hausa" },
  { code: "haw", englishName: "Hawaiian", nativeName: "ʻŌlelo Hawaiʻi" },
  { code: "he", englishName: "Hebrew", nativeName: "עברית" },
  { code: "hi", englishName: "Hindi", nativeName: "हिंदी" },
  { code: "hu", englishName: "Hungarian", nativeName: "Magyar" },
  { code: "is", englishName: "Icelandic", nativeName: "Íslenska" },
  { code: "id", englishName: "Indonesian", nativeName: "Bahasa Indonesia" },
  { code: "it", englishName: "Italian", nativeName: "Italiano" },
  { code: "ja", englishName: "Japanese", nativeName: "日本語" },
  { code: "jw", englishName: "Javanese", nativeName: "Basa Jawa" },
  { code: "kn", englishName: "Kannada", nativeName: "ಕನ್ನಡ" },
  { code: "kk", englishName: "Kazakh", nativeName: "Қазақ тілі" },
  { code: "km", englishName: "Khmer", nativeName: "ខ្មែរ" },
  { code: "ko", englishName: "Korean", nativeName: "한국어" },
  { code: "lo", englishName: "Lao", nativeName: "ລາວ" },
  { code: "la", englishName: "Latin", nativeName: "Latina" },
  { code: "lv", englishName: "Latvian", nativeName: "Latviešu" },
  { code: "ln", englishName: "Lingala", nativeName: "Lingála" },
  { code: "lt", englishName: "Lithuanian", nativeName: "Lietuvių" },
  { code: "lb", englishName: "Luxembourgish", nativeName: "Lëtzebuergesch" },
  { code: "mk", englishName: "Macedonian", nativeName: "Македонски" },
  { code: "mg", englishName: "Malagasy", nativeName: "Malagasy" },
  { code: "ms", englishName: "Malay", nativeName: "Bahasa Melayu" },
  { code: "ml", englishName: "Malayalam", nativeName: "മലയാളം" },
  { code: "mt", englishName: "Maltese", nativeName: "Malti" },
  { code: "mi", englishName: "Maori", nativeName: "Māori" },
  { code: "mr", englishName: "Marathi", nativeName: "मराठी" },
  { code: "mn", englishName: "Mongolian", nativeName: "Монгол" },
  { code: "my", englishName: "Myanmar", nativeName: "မြန်မာဘာသာ" },
  { code: "ne", englishName: "Nepali", nativeName: "नेपाली" },
  { code: "no", englishName: "Norwegian", nativeName: "Norsk Bokmål" },
  { code: "nn", englishName: "Nynorsk", nativeName: "Norsk nynorsk" },
  { code: "oc", englishName: "Occitan", nativeName: "Occitan" },
  { code: "ps", englishName: "Pashto", nativeName: "پښتو" },
  { code: "fa", englishName: "Persian", nativeName: "فارسی" },
  { code: "pl", englishName: "Polish", nativeName: "Polski" },
  { code: "pt", englishName: "Portuguese", nativeName: "Português" },
  { code: "pa", englishName: "Punjabi", nativeName: "ਪੰਜਾਬੀ" },
  { code: "ro", englishName: "Romanian", nativeName: "Română" },
  { code: "ru", englishName: "Russian", nativeName: "Русский" },
  { code: "sa", englishName: "Sanskrit", nativeName: "संस्कृतम्" },
  { code: "sr", englishName: "Serbian", nativeName: "Српски" },
  { code: "sn", englishName: "Shona", nativeName: "chiShona" },
  { code: "sd", englishName: "Sindhi", nativeName: "سنڌي" },
  { code: "si", englishName: "Sinhala", nativeName: "සිංහල" },
  { code: "sk", englishName: "Slovak", nativeName: "Slovenčina" },
  { code: "sl", englishName: "Slovenian", nativeName: "Slovenski" },
  { code: "so", englishName: "Somali", nativeName: "Soomaali" },
  { code: "es", englishName: "Spanish", nativeName: "Español" },
  { code: "su", englishName: "Sundanese", nativeName: "Basa Sunda" },
  { code: "sw", englishName: "Swahili", nativeName: "Kiswahili" },
  { code: "sv", englishName: "Swedish", nativeName: "Svenska" },
  { code: "tl", englishName: "Tagalog", nativeName: "Filipino" },
  { code: "tg", englishName: "Tajik", nativeName: "Тоҷикӣ" },
  { code: "ta", englishName: "Tamil", nativeName: "தமிழ்" },
  { code: "tt", englishName: "Tatar", nativeName: "Татар" },
  { code: "te", englishName: "Telugu", nativeName: "తెలుగు" },
  { code: "th", englishName: "Thai", nativeName: "ไทย" },
  { code: "bo", englishName: "Tibetan", nativeName: "བོད་སྐད་" },
  { code: "tr", englishName: "Turkish", nativeName: "Türkçe" },
  { code: "tk", englishName: "Turkmen", nativeName: "Türkmen dili" },
  { code: "uk", englishName: "Ukrainian", nativeName: "Українська" },
  { code: "ur", englishName: "Urdu", nativeName: "اردو" },
  { code: "uz", englishName: "Uzbek", nativeName: "O‘zbek" },
  { code: "vi", englishName: "Vietnamese", nativeName: "Tiếng Việt" },
  { code: "cy", englishName: "Welsh", nativeName: "Cymraeg" },
  { code: "yi", englishName: "Yiddish", nativeName: "ייִדיש" },
  { code: "yo", englishName: "Yoruba", nativeName: "Èdè Yorùbá" },
] as const;

export type LocaleCode = (typeof LOCALES)[number]["code"];

export const DEFAULT_LOCALE: LocaleCode = "en-US";

const CODES: ReadonlySet<string> = new Set(LOCALES.map((locale) => locale.code));

export function isLocaleCode(value: unknown): value is LocaleCode {
  return typeof value === "string" && CODES.has(value);
}

/** Locales written right to left. */
export const RTL_LOCALES: ReadonlySet<LocaleCode> = new Set<LocaleCode>(["ar", "fa", "he", "ps", "sd", "ur", "yi"]);

/** Browser language tags (lower case) that name a locale under another code. */
export const LANGUAGE_ALIASES: Readonly<Record<string, LocaleCode>> = {
  en: "en-US",
  iw: "he",
  in: "id",
  ji: "yi",
  jv: "jw",
  nb: "no",
  fil: "tl",
};

export type LanguageLabelKey = `interfaceLanguage.${string}`;

/** The key of a language's name: "interfaceLanguage." and the code, "enUS" for "en-US". */
export function languageLabelKey(code: LocaleCode | "system"): LanguageLabelKey {
  return `interfaceLanguage.${code === "en-US" ? "enUS" : code}`;
}

export interface LanguageOption {
  value: LocaleCode | "system";
  labelKey: LanguageLabelKey;
}

/** The language selector's options: "system" first, then the locales by English name. */
export const LANGUAGE_OPTIONS: readonly LanguageOption[] = [
  { value: "system", labelKey: languageLabelKey("system") },
  ...LOCALES.map((locale) => ({ value: locale.code, labelKey: languageLabelKey(locale.code) })),
];
