// What the model step's card shows for a download state: status line, badge, action and the spoken
// announcement.
import { formatGb, percentage } from "../controls/model-formats";
import type { SpeechModel } from "../controls/model-catalogue";
import { offlineInstallHint } from "../controls/offline-install";
import type { PathSentence } from "../controls/path-sentence";
import type { RowProgress } from "../controls/model-rows";
import type { SpeechDownloadState } from "../controls/speech-download";
import type { Translate } from "../controls/translate";
import type { TextKey } from "../i18n/en-US";

export type CardAction =
  | { kind: "none" }
  | { kind: "progress"; progress: RowProgress }
  | { kind: "button"; label: TextKey; icon?: "download" };

export interface ModelCardView {
  title: string;
  subtitle: string;
  error: boolean;
  /** Beneath a download that could not reach the model server: how to install the model without it. */
  hint?: PathSentence;
  ready: boolean;
  action: CardAction;
}

/** The card's state: the download state, and whether the choice of the model could be saved. */
export interface ModelCardState {
  download: SpeechDownloadState;
  /** The model is present and saved as the active model. */
  ready: boolean;
  /** The last save of the active model failed. */
  selectionFailed: boolean;
  /** The model's folder, as the status names it. */
  folder?: string;
}

const ERROR_KIND_TEXTS: Readonly<Record<string, TextKey>> = {
  network: "onboarding.model.error.network",
  sha256: "onboarding.model.error.sha256",
  size: "onboarding.model.error.size",
  io: "onboarding.model.error.io",
  diskFull: "onboarding.model.error.diskFull",
  cancelled: "onboarding.model.error.cancelled",
  manifest: "onboarding.model.error.manifest",
};

/** The detail when there is one, else the kind's text, else "Download failed.". */
export function modelErrorText(t: Translate, card: ModelCardState): string {
  if (card.selectionFailed) return t("onboarding.model.error.selection");
  const { errorDetail, errorKind } = card.download;
  if (errorDetail) return errorDetail;
  const kindText = errorKind === undefined ? undefined : ERROR_KIND_TEXTS[errorKind];
  return t(kindText ?? "onboarding.model.status.failed");
}

const sizeOf = (t: Translate, download: SpeechDownloadState, model: SpeechModel) =>
  formatGb(download.totalBytes || model.totalSize, t.locale);

function statusLine(t: Translate, card: ModelCardState, model: SpeechModel): string {
  const { download } = card;
  switch (download.phase) {
    case "checking":
      return t("onboarding.model.status.checking");
    case "idle":
      return t("onboarding.model.status.preparing");
    case "connecting":
      return t("onboarding.model.status.connecting");
    case "waiting":
      return t("onboarding.model.status.waiting");
    case "downloading":
      return t("onboarding.model.status.downloading", {
        downloaded: formatGb(download.bytesDownloaded, t.locale),
        total: formatGb(download.totalBytes, t.locale),
      });
    case "verifying":
      return t("onboarding.model.status.verifying");
    case "done":
    case "present":
      return t("onboarding.model.status.downloaded", { size: sizeOf(t, download, model) });
    case "cancelled":
      return t("onboarding.model.status.paused");
    case "error":
      return modelErrorText(t, card);
  }
}

/** The assistant's progress control: indeterminate until the total is known. */
export function progressAction(t: Translate, accessibleName: string, percent: number | null): CardAction {
  const text = percent === null ? "" : t("settings.dictation.models.progressPercent", { percent });
  return { kind: "progress", progress: { percent, text, accessibleName } };
}

function actionOf(t: Translate, download: SpeechDownloadState): CardAction {
  const progressName = t("onboarding.model.progressAria");
  switch (download.phase) {
    case "connecting":
    case "waiting":
    case "verifying":
      return progressAction(t, progressName, null);
    case "downloading":
      return progressAction(
        t,
        progressName,
        download.totalBytes > 0 ? percentage(download.bytesDownloaded, download.totalBytes) : null,
      );
    case "cancelled":
      return { kind: "button", label: "onboarding.model.resume" };
    case "error":
      return { kind: "button", label: "onboarding.model.download", icon: "download" };
    default:
      return { kind: "none" };
  }
}

function networkFailure(card: ModelCardState): boolean {
  return card.download.phase === "error" && card.download.errorKind === "network" && !card.selectionFailed;
}

export function modelCardView(t: Translate, card: ModelCardState, model: SpeechModel): ModelCardView {
  const line = statusLine(t, card, model);
  return {
    title: model.name,
    subtitle:
      line || t("onboarding.model.subtitle", { count: model.languages.length, size: formatGb(model.totalSize, t.locale) }),
    error: card.download.phase === "error",
    hint: networkFailure(card) ? offlineInstallHint(t, card.folder) : undefined,
    ready: card.ready,
    action: actionOf(t, card.download),
  };
}

/** The announcement for a state, or none where the last one stays. */
export function modelAnnouncement(t: Translate, card: ModelCardState): string | undefined {
  const { download } = card;
  switch (download.phase) {
    case "connecting":
      return t("onboarding.model.live.connecting");
    case "waiting":
      return t("onboarding.model.live.waiting");
    case "downloading":
      return t("onboarding.model.live.downloading", { percent: percentage(download.bytesDownloaded, download.totalBytes) });
    case "verifying":
      return t("onboarding.model.live.verifying");
    case "done":
    case "present":
      return t("onboarding.model.live.ready");
    case "error":
      return t("onboarding.model.live.failed", { detail: modelErrorText(t, card) });
    case "cancelled":
      return t("onboarding.model.live.paused");
    default:
      return undefined;
  }
}
