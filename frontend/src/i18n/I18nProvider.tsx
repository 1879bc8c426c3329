import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useState, type ReactNode } from "react";
import { useSettingsSync } from "../core/useSettingsSync";
import type { TextKey } from "./en-US";
import type { LocaleCode } from "./locales";
import { browserLanguages, resolveLocale, textDirection } from "./resolve";
import { lookup, type TextParams } from "./text";

export interface I18n {
  locale: LocaleCode;
  t: (key: TextKey, params?: TextParams) => string;
}

const I18nContext = createContext<I18n | undefined>(undefined);

/** Follows the interface-language setting (its own window's changes included) and the browser's languages. */
export function I18nProvider({ children }: { children: ReactNode }) {
  const [setting, setSetting] = useState<unknown>("system");
  const [languages, setLanguages] = useState(() => browserLanguages());

  useSettingsSync({
    includeOwn: true,
    onSnapshot: (settings) => setSetting(settings?.general?.interfaceLanguage),
    onError: (_error, phase) => {
      if (phase === "load") setSetting("system");
    },
  });

  useEffect(() => {
    const reread = () => setLanguages(browserLanguages());
    window.addEventListener("languagechange", reread);
    return () => window.removeEventListener("languagechange", reread);
  }, []);

  const locale = resolveLocale(setting, languages);
  useLayoutEffect(() => {
    document.documentElement.lang = locale;
    document.documentElement.dir = textDirection(locale);
  }, [locale]);

  const value = useMemo<I18n>(() => ({ locale, t: (key, params) => lookup(locale, key, params) }), [locale]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

export function useI18n(): I18n {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n must be used within an I18nProvider");
  return value;
}
