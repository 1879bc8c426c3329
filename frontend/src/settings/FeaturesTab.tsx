// The Features tab: the after-dictation key, the key it presses, and the Smart Turn model.
import { useId } from "react";
import { smartTurnSupports } from "../controls/model-catalogue";
import { isolatedShortcut } from "../controls/accelerator-glyphs";
import { FINAL_KEY_PRESETS, finalKeyLabel } from "../controls/key-capture";
import { FinalKeyRecorderControl, useFinalKeyRecorder } from "../controls/recorders";
import { SmartTurnRow } from "../controls/SmartTurnRow";
import type { SmartTurnStore } from "../controls/useSmartTurn";
import type { Settings } from "../core/settings";
import { useI18n } from "../i18n/I18nProvider";
import { SettingsGroup, SettingsRow } from "./rows";
import type { SettingsCopy } from "./useSettingsCopy";

export interface FeaturesTabProps {
  settings: Settings;
  copy: SettingsCopy;
  smartTurn: SmartTurnStore;
}

export function FeaturesTab({ settings, copy, smartTurn }: FeaturesTabProps) {
  const { t } = useI18n();
  const language = settings.dictation?.language;
  const supported = smartTurnSupports(language);
  const key = settings.features?.afterDictationKey;
  const enabled = key?.enabled === true;
  const enabledTextId = useId();
  const finalKey = useFinalKeyRecorder("settings", { write: copy.write, settings, supported, enabled });
  const storedKey = (typeof key?.selectedKey === "string" ? key.selectedKey.trim() : "") || "enter";
  const keyLine =
    supported && !FINAL_KEY_PRESETS.includes(storedKey)
      ? t("settings.features.keyToPressUnknown", { key: isolatedShortcut(finalKeyLabel(key?.selectedKey, key?.customKey)) })
      : t("settings.features.keyToPressSub");

  return (
    <div className="settings-tab" data-tab="features">
      <SettingsGroup heading={t("settings.features.completion")}>
        <SettingsRow
          row="afterDictationKey"
          dimmed={!supported}
          label={t("settings.features.afterDictationKey")}
          sub={supported ? t("settings.features.afterDictationKeySub") : t("settings.features.afterDictationUnavailableSub")}
          control={({ labelId, subId }) =>
            supported ? (
              <label className="checkbox">
                {/* Named by its row, then its own text: "Enabled" alone says nothing of what it enables. */}
                <input
                  type="checkbox"
                  checked={enabled}
                  aria-labelledby={`${labelId} ${enabledTextId}`}
                  aria-describedby={subId}
                  onChange={(event) => void copy.write({ features: { afterDictationKey: { enabled: event.target.checked } } }).catch(() => {})}
                />
                <span id={enabledTextId}>{t("common.enabled")}</span>
              </label>
            ) : (
              <span className="settings-row-value">{t("settings.features.unavailable")}</span>
            )
          }
        />
        <SettingsRow
          row="keyToPress"
          dimmed={!(enabled && supported)}
          label={t("settings.features.keyToPress")}
          sub={keyLine}
          control={() => (
            <FinalKeyRecorderControl recorder={finalKey.recorder} state={finalKey.state} disabled={!(enabled && supported)} />
          )}
        />
        <SmartTurnRow store={smartTurn} language={language} />
      </SettingsGroup>
    </div>
  );
}
