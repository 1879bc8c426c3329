import { useI18n } from "../../i18n/I18nProvider";
import { useAssistant } from "../assistant-context";
import { PrivateLine } from "../PrivateLine";
import { StartFailureLine } from "../start-failure";

export function WelcomeStep() {
  const { t } = useI18n();
  const { next, skip } = useAssistant();
  return (
    <div className="hero-content">
      <img className="hero-icon" src="/kestro-app-icon.svg" alt="" width={88} height={88} />
      <h1 className="hero-title">{t("onboarding.welcome.title")}</h1>
      <p className="hero-text">{t("onboarding.welcome.subtitle")}</p>
      <StartFailureLine className="hero-alert" />
      <div className="hero-actions">
        <button type="button" className="button button-primary button-large" autoFocus onClick={next}>
          {t("onboarding.welcome.getStarted")}
        </button>
        <button type="button" className="button button-plain" onClick={skip}>
          {t("onboarding.welcome.skipSetup")}
        </button>
      </div>
      <PrivateLine />
    </div>
  );
}
