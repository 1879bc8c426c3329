// What the settings page's Smart Turn row shows for a state and the spoken language.
import type { DownloadActivity } from "./download-announcements";
import { englishName, smartTurnSupports } from "./model-catalogue";
import { formatMb, percentage } from "./model-formats";
import type { RowBadge, RowProgress } from "./model-rows";
import { smartTurnInProgress, type SmartTurnState } from "./smart-turn-download";
import type { Translate } from "./translate";

export type SmartTurnAction =
  | { kind: "progress"; progress: RowProgress }
  | { kind: "download"; enabled: boolean }
  | { kind: "retry" }
  | { kind: "remove" };

export interface SmartTurnRowView {
  supported: boolean;
  title: string;
  subtitle: string;
  badge: RowBadge;
  action: SmartTurnAction | null;
  /** What the download does, for the announcements. */
  activity: DownloadActivity;
}

function subtitle(t: Translate, state: SmartTurnState): string {
  switch (state.availability) {
    case "downloading":
      if (state.totalBytes > 0) {
        return t("settings.dictation.models.transferBasic", {
          downloaded: formatMb(state.bytesDownloaded, t.locale),
          total: formatMb(state.totalBytes, t.locale),
        });
      }
      break;
    case "failed":
      if (state.errorDetail) return state.errorDetail;
      return t(state.errorDetailKey ?? "settings.dictation.models.status.failed");
    case "waiting":
      return t("settings.dictation.models.status.waiting");
    case "checking":
      return t("settings.dictation.models.status.checkingDetail");
    case "unavailable":
      return t("settings.dictation.models.status.unavailableDetail");
    case "installed":
      return t("settings.features.smartTurnModelDownloadedSub");
    default:
      break;
  }
  return t("settings.features.smartTurnModelSub");
}

function badge(t: Translate, state: SmartTurnState): RowBadge {
  switch (state.availability) {
    case "installed":
      return { text: t("settings.dictation.models.status.ready"), tone: "success", dot: true };
    case "failed":
      return {
        text: t(state.errorKind === "cancelled" ? "settings.dictation.models.status.cancelled" : "settings.dictation.models.status.failed"),
        tone: "error",
        dot: false,
      };
    case "unavailable":
      return { text: t("settings.dictation.models.status.unavailable"), tone: "neutral", dot: false };
    default:
      return { text: t("settings.features.required"), tone: "accent", dot: false };
  }
}

const PROGRESS_NAMES = {
  connecting: "settings.dictation.models.status.connecting",
  waiting: "settings.dictation.models.status.waiting",
  downloading: "settings.dictation.models.downloading",
  verifying: "settings.dictation.models.status.verifying",
} as const;

function action(t: Translate, state: SmartTurnState): SmartTurnAction {
  if (smartTurnInProgress(state)) {
    const known = state.availability === "downloading" && state.totalBytes > 0 && state.bytesDownloaded > 0;
    const percent = known ? percentage(state.bytesDownloaded, state.totalBytes) : null;
    const availability = state.availability as keyof typeof PROGRESS_NAMES;
    return {
      kind: "progress",
      progress: {
        percent,
        text: t("settings.dictation.models.progressPercent", { percent: percent ?? 0 }),
        accessibleName: t(PROGRESS_NAMES[availability]),
      },
    };
  }
  if (state.availability === "available" && state.canDownload) return { kind: "download", enabled: true };
  if (state.availability === "failed" && state.canRetry) return { kind: "retry" };
  if (state.availability === "installed") return { kind: "remove" };
  return { kind: "download", enabled: false };
}

function activityOf(state: SmartTurnState, action: SmartTurnAction): DownloadActivity {
  switch (state.availability) {
    case "connecting":
    case "waiting":
    case "verifying":
      return { kind: state.availability };
    case "downloading":
      return { kind: "downloading", percent: (action.kind === "progress" ? action.progress.percent : null) ?? 0 };
    case "installed":
      return { kind: "ready" };
    case "failed":
      return { kind: "stopped", failed: state.errorKind !== "cancelled" };
    default:
      return { kind: "idle" };
  }
}

export function smartTurnRow(t: Translate, state: SmartTurnState, language: unknown): SmartTurnRowView {
  const title = t("settings.features.smartTurnModel");
  if (!smartTurnSupports(language)) {
    return {
      supported: false,
      title,
      subtitle: t("settings.features.smartTurnUnsupportedSub", { language: englishName(typeof language === "string" ? language.trim() : "") }),
      badge: { text: t("settings.features.smartTurnUnsupportedBadge"), tone: "neutral", dot: false },
      action: null,
      activity: { kind: "idle" },
    };
  }
  const offered = action(t, state);
  return { supported: true, title, subtitle: subtitle(t, state), badge: badge(t, state), action: offered, activity: activityOf(state, offered) };
}
