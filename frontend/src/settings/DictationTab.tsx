// The Dictation tab: the activation shortcut, the microphone, the spoken language and the speech models.
import { normalizeSpokenLanguage, spokenLanguages } from "../controls/model-catalogue";
import { ModelList } from "../controls/ModelList";
import { AcceleratorRecorderControl, useAcceleratorRecorder } from "../controls/recorders";
import type { SpeechModels } from "../controls/useSpeechModels";
import type { Settings } from "../core/settings";
import { useI18n } from "../i18n/I18nProvider";
import { deviceLine, deviceOptions, devicePatch, selectedDevice } from "./input-devices";
import { SettingsGroup, SettingsRow } from "./rows";
import { spokenLanguageLine, spokenLanguagePatch } from "./spoken-language";
import { useDevicePolling, type DeviceStore } from "./useInputDevices";
import type { SettingsCopy } from "./useSettingsCopy";

export interface DictationTabProps {
  settings: Settings;
  copy: SettingsCopy;
  models: SpeechModels;
  devices: DeviceStore;
  onSelectModel: (modelId: string) => void;
}

export function DictationTab({ settings, copy, models, devices, onSelectModel }: DictationTabProps) {
  const { t } = useI18n();
  const shortcut = useAcceleratorRecorder("settings", { write: copy.write, settings });
  useDevicePolling(devices);
  const write = (patch: Parameters<SettingsCopy["write"]>[0]) => void copy.write(patch).catch(() => {});
  const storedDevice = settings.dictation?.inputDeviceId;
  const language = normalizeSpokenLanguage(settings.dictation?.language);

  return (
    <div className="settings-tab" data-tab="dictation">
      <SettingsGroup heading={t("settings.dictation.shortcutGroup")}>
        <SettingsRow
          row="activationShortcut"
          label={t("settings.dictation.activationShortcut")}
          sub={t("settings.dictation.activationShortcutSub")}
          control={() => <AcceleratorRecorderControl recorder={shortcut.recorder} state={shortcut.state} />}
        />
      </SettingsGroup>
      <SettingsGroup heading={t("settings.dictation.microphoneGroup")}>
        <SettingsRow
          row="inputDevice"
          label={t("settings.dictation.inputDevice")}
          sub={t(deviceLine(devices.list, storedDevice))}
          control={({ labelId, subId }) => (
            <select
              className="select"
              aria-labelledby={labelId}
              aria-describedby={subId}
              value={selectedDevice(storedDevice)}
              onChange={(event) => write(devicePatch(event.target.value))}
            >
              {deviceOptions(t, devices.list, storedDevice).map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label}
                </option>
              ))}
            </select>
          )}
        />
      </SettingsGroup>
      <SettingsGroup heading={t("settings.dictation.languageGroup")}>
        <SettingsRow
          row="spokenLanguage"
          label={t("settings.dictation.spokenLanguage")}
          sub={spokenLanguageLine(t, settings, models.snapshot, models.downloads)}
          control={({ labelId, subId }) => (
            <select
              className="select"
              aria-labelledby={labelId}
              aria-describedby={subId}
              value={language}
              onChange={(event) => write(spokenLanguagePatch(event.target.value, copy.current()))}
            >
              {spokenLanguages().map((option) => (
                <option key={option.code} value={option.code}>
                  {option.englishName}
                </option>
              ))}
            </select>
          )}
        />
      </SettingsGroup>
      <ModelList models={models} language={language} activeModelId={settings.dictation?.activeModelId} onSelect={onSelectModel} />
    </div>
  );
}
