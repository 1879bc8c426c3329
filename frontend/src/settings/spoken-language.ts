// The spoken-language drop-down of the dictation tab: the patch it writes and the line under it.
import type { Settings, SettingsPatch } from "../core/settings";
import {
  englishName,
  modelsForLanguage,
  normalizeSpokenLanguage,
  PRIMARY_MODEL,
  recommendedModel,
  smartTurnSupports,
} from "../controls/model-catalogue";
import { statusRows, type ModelSnapshot } from "../controls/model-rows";
import type { SpeechDownloadState } from "../controls/speech-download";
import type { Translate } from "../controls/translate";

/**
 * The language, the only model that fits it when exactly one does, the setup's language mark, and the
 * after-dictation key switched off when it is on and Smart Turn lacks the language.
 */
export function spokenLanguagePatch(code: string, settings: Settings | undefined): SettingsPatch {
  const models = modelsForLanguage(code);
  const dictation: Record<string, unknown> = { language: code };
  if (models.length === 1) dictation.activeModelId = models[0]!.id;
  const patch: SettingsPatch = { dictation, general: { onboardingLanguageSelected: true } };
  if (settings?.features?.afterDictationKey?.enabled === true && !smartTurnSupports(code)) {
    patch.features = { afterDictationKey: { enabled: false } };
  }
  return patch;
}

export function spokenLanguageLine(
  t: Translate,
  settings: Settings | undefined,
  snapshot: ModelSnapshot,
  downloads: ReadonlyMap<string, SpeechDownloadState>,
): string {
  const language = normalizeSpokenLanguage(settings?.dictation?.language);
  const recommended = recommendedModel(language);
  if (!recommended || recommended.id === PRIMARY_MODEL.id) return t("settings.dictation.spokenLanguageSub");
  const params = { language: englishName(language), model: recommended.name };
  const download = downloads.get(recommended.id);
  if (download?.phase === "downloading") return t("settings.dictation.spokenLanguageDownloading", params);
  const installed =
    download?.phase === "done" ||
    download?.phase === "present" ||
    statusRows(snapshot).some((row) => row.id === recommended.id && row.state === "present");
  if (installed && recommended.id !== settings?.dictation?.activeModelId && modelsForLanguage(language).length >= 2) {
    return t("settings.dictation.spokenLanguageSelect", params);
  }
  if (!installed) return t("settings.dictation.spokenLanguageRequires", params);
  return t("settings.dictation.spokenLanguageSub");
}
