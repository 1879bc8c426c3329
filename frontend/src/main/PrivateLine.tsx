import { useI18n } from "../i18n/I18nProvider";
import { Icon } from "../controls/Icon";

/** The lock line at the bottom of the hero screens. */
export function PrivateLine() {
  const { t } = useI18n();
  return (
    <p className="private-line">
      <Icon name="lock" size={14} />
      <span>{t("onboarding.privateLine")}</span>
    </p>
  );
}
