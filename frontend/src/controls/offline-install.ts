// The line beneath a model download that could not reach the model server: the model can be put in place
// by hand, in which folder, and which section of the README tells how.
import { sentenceWithPath, type PathSentence } from "./path-sentence";
import type { Translate } from "./translate";

/** The setup assistant's line: the model's own folder, or where the models folder usually is while it is unknown. */
export function offlineInstallHint(t: Translate, folder: string | null | undefined): PathSentence {
  if (!folder) return [t("onboarding.model.offlineHint", { folder: t("settings.dictation.models.locationFallback") })];
  return sentenceWithPath(t, "onboarding.model.offlineHint", {}, "folder", folder);
}

/** The settings page's line, which points at the model's folder in the models folder, and at its button beneath the list. */
export function offlineInstallRowHint(t: Translate, modelId: string): PathSentence {
  return sentenceWithPath(t, "settings.dictation.models.offlineHint", { openFolder: t("settings.dictation.models.showInFinder") }, "modelId", modelId);
}
