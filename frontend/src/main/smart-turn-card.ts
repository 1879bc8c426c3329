// What the Smart Turn step's card shows for the Smart Turn state, and what it announces.
import { formatMb, percentage } from "../controls/model-formats";
import { smartTurnInProgress, type SmartTurnState } from "../controls/smart-turn-download";
import { offlineInstallHint } from "../controls/offline-install";
import type { PathSentence } from "../controls/path-sentence";
import type { Translate } from "../controls/translate";
import { progressAction, type CardAction } from "./model-card";

export interface SmartTurnCardView {
  subtitle: string;
  error: boolean;
  /** Beneath a download that could not reach the model server: how to install the model without it. */
  hint?: PathSentence;
  badge?: string;
  action: CardAction;
}

/** The error detail, else "Download failed.". */
export function smartTurnErrorText(t: Translate, state: SmartTurnState): string {
  if (state.errorDetail) return state.errorDetail;
  return t(state.errorDetailKey ?? "onboarding.smartTurn.status.failed");
}

function statusLine(t: Translate, state: SmartTurnState): string {
  switch (state.availability) {
    case "checking":
      return t("onboarding.smartTurn.status.checking");
    case "available":
      return t("onboarding.smartTurn.status.available");
    case "connecting":
      return t("onboarding.smartTurn.status.connecting");
    case "waiting":
      return t("onboarding.smartTurn.status.waiting");
    case "downloading":
      return t("onboarding.smartTurn.status.downloading", {
        downloaded: formatMb(state.bytesDownloaded, t.locale),
        total: formatMb(state.totalBytes, t.locale),
      });
    case "verifying":
      return t("onboarding.smartTurn.status.verifying");
    case "installed":
      return t("onboarding.smartTurn.status.ready");
    case "failed":
      return smartTurnErrorText(t, state);
    case "missing":
    case "unavailable":
      return t("onboarding.smartTurn.status.unavailable");
  }
}

function actionOf(t: Translate, state: SmartTurnState): CardAction {
  const progressName = t("onboarding.smartTurn.progressAria");
  switch (state.availability) {
    case "connecting":
    case "waiting":
    case "verifying":
      return progressAction(t, progressName, null);
    case "downloading":
      return progressAction(t, progressName, state.totalBytes > 0 ? percentage(state.bytesDownloaded, state.totalBytes) : null);
    case "available":
      return state.canDownload ? { kind: "button", label: "onboarding.smartTurn.download", icon: "download" } : { kind: "none" };
    case "failed":
      return state.canRetry ? { kind: "button", label: "onboarding.smartTurn.tryAgain", icon: "download" } : { kind: "none" };
    default:
      return { kind: "none" };
  }
}

export function smartTurnCardView(t: Translate, state: SmartTurnState): SmartTurnCardView {
  const installed = state.availability === "installed";
  return {
    subtitle: statusLine(t, state) || t("onboarding.smartTurn.subtitle"),
    error: state.availability === "failed",
    hint: state.availability === "failed" && state.failureKind === "network" ? offlineInstallHint(t, state.modelPath) : undefined,
    badge: installed || smartTurnInProgress(state) ? undefined : t("onboarding.smartTurn.badge"),
    action: actionOf(t, state),
  };
}

/** The announcement for a state, or none where the last one stays. */
export function smartTurnAnnouncement(t: Translate, state: SmartTurnState): string | undefined {
  switch (state.availability) {
    case "connecting":
      return t("onboarding.smartTurn.live.connecting");
    case "waiting":
      return t("onboarding.smartTurn.live.waiting");
    case "downloading":
      return t("onboarding.smartTurn.live.downloading", { percent: percentage(state.bytesDownloaded, state.totalBytes) });
    case "verifying":
      return t("onboarding.smartTurn.live.verifying");
    case "installed":
      return t("onboarding.smartTurn.live.ready");
    case "failed":
      return t("onboarding.smartTurn.live.failed", { detail: smartTurnErrorText(t, state) });
    default:
      return undefined;
  }
}
