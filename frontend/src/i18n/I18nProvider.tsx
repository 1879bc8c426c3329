import {
  createContext,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { useSettingsSync } from "../core/useSettingsSync";
import type { LocaleCode } from "./locales";
import { browserLanguages, resolveLocale, textDirection } from "./resolve";
import { loadLocaleTables, localeTablesState, subscribeLocaleTables, translator, type Translate } from "./text";

export interface I18n {
  locale: LocaleCode;
  t: Translate;
}

const I18nContext = createContext<I18n | undefined>(undefined);

/**
 * The locale whose texts the pages show: the resolved one once its table is built, until then the last
 * one shown (none before the first, so a page never flashes up in English in another locale). A failed
 * build of the tables stops the page.
 */
function useShownLocale(resolved: LocaleCode): LocaleCode | undefined {
  const tables = useSyncExternalStore(subscribeLocaleTables, localeTablesState);
  if (tables.status === "failed") throw tables.error;
  const ready = resolved === "en-US" || tables.status === "ready";
  useEffect(() => {
    if (!ready) loadLocaleTables().catch(() => undefined);
  }, [ready]);
  const lastShown = useRef<LocaleCode | undefined>(undefined);
  if (ready) lastShown.current = resolved;
  return lastShown.current;
}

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

  const locale = useShownLocale(resolveLocale(setting, languages));
  useLayoutEffect(() => {
    if (!locale) return;
    document.documentElement.lang = locale;
    document.documentElement.dir = textDirection(locale);
  }, [locale]);

  const value = useMemo<I18n | undefined>(() => locale && { locale, t: translator(locale) }, [locale]);
  return value ? <I18nContext.Provider value={value}>{children}</I18nContext.Provider> : null;
}

export function useI18n(): I18n {
  const value = useContext(I18nContext);
  if (!value) throw new Error("useI18n must be used within an I18nProvider");
  return value;
}
