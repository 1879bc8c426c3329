// The General tab: start-up and update switches, the status overlay, the appearance and the interface
// language. Each control shows the stored value and writes its patch at once.
import { normaliseAppearance } from "../core/theme";
import type { Settings, SettingsPatch } from "../core/settings";
import { Switch } from "../controls/ui";
import { useI18n } from "../i18n/I18nProvider";
import type { TextKey } from "../i18n/en-US";
import { isLocaleCode, LANGUAGE_OPTIONS } from "../i18n/locales";
import { SettingsGroup, SettingsRow } from "./rows";

export interface TabProps {
  settings: Settings;
  write: (patch: SettingsPatch) => void;
}

const APPEARANCES = [
  { value: "auto", label: "settings.general.appearanceAuto" },
  { value: "light", label: "settings.general.appearanceLight" },
  { value: "dark", label: "settings.general.appearanceDark" },
] as const;

type GeneralSwitch = "launchAtLogin" | "autoCheckUpdates" | "autoDownloadUpdates" | "showStatusOverlay";

export function GeneralTab({ settings, write }: TabProps) {
  const { t } = useI18n();
  const general = settings.general ?? {};
  const appearance = normaliseAppearance(general.appearance);
  const language = isLocaleCode(general.interfaceLanguage) ? general.interfaceLanguage : "system";

  const switchRow = (key: GeneralSwitch, label: string, sub?: string) => (
    <SettingsRow
      row={key}
      label={label}
      sub={sub}
      control={({ subId }) => (
        <Switch
          checked={general[key] === true}
          label={label}
          describedBy={subId}
          onChange={(value) => write({ general: { [key]: value } })}
        />
      )}
    />
  );

  return (
    <div className="settings-tab" data-tab="general">
      <SettingsGroup>
        {switchRow("launchAtLogin", t("settings.general.launchAtLogin"))}
        {switchRow("autoCheckUpdates", t("settings.general.autoCheckUpdates"))}
        {switchRow("autoDownloadUpdates", t("settings.general.autoDownloadUpdates"))}
      </SettingsGroup>
      <SettingsGroup heading={t("settings.general.status")}>
        {switchRow("showStatusOverlay", t("settings.general.showStatusOverlay"), t("settings.general.showStatusOverlaySub"))}
      </SettingsGroup>
      <SettingsGroup heading={t("settings.general.appearanceGroup")}>
        <SettingsRow
          row="appearance"
          label={t("settings.general.appearance")}
          control={({ labelId }) => (
            <div className="segmented" role="radiogroup" aria-labelledby={labelId}>
              {APPEARANCES.map((option) => (
                <label key={option.value} className="segmented-option" data-checked={appearance === option.value || undefined}>
                  <input
                    type="radio"
                    name="appearance"
                    value={option.value}
                    checked={appearance === option.value}
                    onChange={() => write({ general: { appearance: option.value } })}
                  />
                  <span>{t(option.label)}</span>
                </label>
              ))}
            </div>
          )}
        />
        <SettingsRow
          row="interfaceLanguage"
          label={t("settings.general.interfaceLanguage")}
          control={({ labelId }) => (
            <select
              className="select"
              aria-labelledby={labelId}
              value={language}
              onChange={(event) => write({ general: { interfaceLanguage: event.target.value } })}
            >
              {LANGUAGE_OPTIONS.map((option) => (
                <option key={option.value} value={option.value}>
                  {t(option.labelKey as TextKey)}
                </option>
              ))}
            </select>
          )}
        />
      </SettingsGroup>
    </div>
  );
}
