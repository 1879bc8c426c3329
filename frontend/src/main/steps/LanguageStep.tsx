// Step 2: the spoken language, written at once and followed when another window changes it.
import { useId } from "react";
import { updateSettings, type Settings } from "../../core/settings";
import { useSettingsSync } from "../../core/useSettingsSync";
import { isSpokenLanguage, normalizeSpokenLanguage, spokenLanguages } from "../../controls/model-catalogue";
import { useI18n } from "../../i18n/I18nProvider";
import { useAssistant } from "../assistant-context";
import { StepFrame } from "../StepFrame";

export function LanguageStep() {
  const { t } = useI18n();
  const { data, update } = useAssistant();
  const selectId = useId();
  const { value, chosen } = data.language;
  const show = (code: string, choice: boolean) =>
    update("language", (language) => ({ value: code, chosen: language.chosen || choice }));

  useSettingsSync({
    onSnapshot: (settings: Settings, source) => {
      if (source === "change") {
        show(normalizeSpokenLanguage(settings?.dictation?.language), false);
        return;
      }
      if (chosen) return;
      const selected = settings?.general?.onboardingLanguageSelected === true;
      show(selected ? normalizeSpokenLanguage(settings?.dictation?.language) : "en", false);
    },
  });

  const choose = (picked: string) => {
    const code = normalizeSpokenLanguage(picked);
    show(code, true);
    updateSettings({ dictation: { language: code }, general: { onboardingLanguageSelected: true } }).catch(() => {
      // The choice stays shown; the model step works from it either way.
    });
  };

  const title = t("onboarding.language.title");
  return (
    <StepFrame title={title} body={t("onboarding.language.body")} canContinue={isSpokenLanguage(value)} focusContinue>
      <div className="field">
        <select id={selectId} className="select" aria-label={title} value={value} onChange={(event) => choose(event.target.value)}>
          {spokenLanguages().map((language) => (
            <option key={language.code} value={language.code}>
              {language.englishName}
            </option>
          ))}
        </select>
        <p className="field-note">{t("onboarding.language.supported", { count: spokenLanguages().length })}</p>
      </div>
    </StepFrame>
  );
}
