// The line beneath a model download that could not reach the model server: the model can be put in place
// by hand, in which folder, and which section of the README tells how.
import type { Translate } from "./translate";

/** A folder's path set into a sentence: isolated and left to right, as a right-to-left text reads it. */
function isolatedPath(path: string): string {
  return `\u2066${path}\u2069`;
}

/** The setup assistant's line: the model's own folder, or where the models folder usually is while it is unknown. */
export function offlineInstallHint(t: Translate, folder: string | null | undefined): string {
  return t("onboarding.model.offlineHint", { folder: isolatedPath(folder || t("settings.dictation.models.locationFallback")) });
}

/** The settings page's line, which points at the model's folder in the models folder, and at its button beneath the list. */
export function offlineInstallRowHint(t: Translate, modelId: string): string {
  return t("settings.dictation.models.offlineHint", {
    modelId: isolatedPath(modelId),
    openFolder: t("settings.dictation.models.showInFinder"),
  });
}
