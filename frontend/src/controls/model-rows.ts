// The rows of the settings page's speech-model list: the page's model status and download states,
// read for the spoken language, become what each row shows and offers.
import type { DownloadActivity } from "./download-announcements";
import { englishName, modelsForLanguage, normalizeSpokenLanguage, PRIMARY_MODEL, recommendedModel, SPEECH_MODELS } from "./model-catalogue";
import { formatGb, percentage, transferText } from "./model-formats";
import { offlineInstallRowHint } from "./offline-install";
import type { PathSentence } from "./path-sentence";
import { speechInProgress, type ModelStatus, type SpeechDownloadState, type SpeechModelStatusRow, type SpeechPhase } from "./speech-download";
import type { Translate } from "./translate";

/** The settings page's model status: being read, read, or not readable. */
export type ModelSnapshot = { kind: "checking" } | { kind: "ready"; status: ModelStatus } | { kind: "unavailable" };

export type BadgeTone = "success" | "warning" | "error" | "accent" | "neutral";

export interface RowBadge {
  text: string;
  tone: BadgeTone;
  dot: boolean;
}

export interface RowProgress {
  /** None while the amount is unknown (an indeterminate control). */
  percent: number | null;
  text: string;
  accessibleName: string;
}

export type RowAction = "download" | "retry" | "select" | "remove";

export interface ModelRow {
  id: string;
  title: string;
  badge: RowBadge | null;
  detail: string;
  /** Beneath a download that could not reach the model server: how to install the model without it. */
  hint: PathSentence | null;
  progress: RowProgress | null;
  actions: RowAction[];
  installed: boolean;
  highlighted: boolean;
  tileFilled: boolean;
  /** What the row's download does, for the announcements. */
  activity: DownloadActivity;
}

export interface ModelGroup {
  heading: string | null;
  rows: ModelRow[];
}

/**
 * The status rows, or rows made from the compiled list while the status has none; a model the program
 * cannot verify reads as unavailable there too, as the native status reports it.
 */
export function statusRows(snapshot: ModelSnapshot): SpeechModelStatusRow[] {
  if (snapshot.kind === "ready" && snapshot.status.models && snapshot.status.models.length > 0) return snapshot.status.models;
  const top = snapshot.kind === "ready" ? snapshot.status : undefined;
  return SPEECH_MODELS.map((model) => {
    const row: SpeechModelStatusRow = {
      id: model.id,
      name: model.name,
      state: model.downloadable ? "absent" : "unavailable",
      totalSize: model.totalSize,
      languages: model.languages.map((language) => language.code),
      primary: model === PRIMARY_MODEL,
      canDownload: model.downloadable,
      canRetry: false,
    };
    if (top && model === PRIMARY_MODEL) {
      row.state = top.state;
      row.bytesPresent = top.bytesPresent;
      row.modelPath = top.modelPath;
    }
    return row;
  });
}

function rowPhase(state: string): SpeechPhase {
  if (state === "present" || state === "connecting" || state === "waiting" || state === "downloading" || state === "verifying" || state === "cancelled") {
    return state;
  }
  return state === "failed" ? "error" : "idle";
}

function present(value: string | null | undefined): string | undefined {
  return value === null || value === undefined ? undefined : value;
}

/** The row's own values, overlaid by the page's download state of the model when it has one. */
export function rowState(row: SpeechModelStatusRow, download: SpeechDownloadState | undefined): SpeechDownloadState {
  const own: SpeechDownloadState = {
    modelId: row.id,
    phase: rowPhase(row.state),
    bytesDownloaded: row.state === "present" ? row.totalSize : (row.bytesPresent ?? 0),
    totalBytes: row.totalSize,
    currentFileRole: present(row.errorFileRole),
    errorKind: present(row.errorKind),
    errorDetail: present(row.errorDetail),
  };
  if (!download) return own;
  return {
    modelId: row.id,
    phase: download.phase,
    bytesDownloaded: download.bytesDownloaded !== 0 ? download.bytesDownloaded : own.bytesDownloaded,
    totalBytes: download.totalBytes !== 0 ? download.totalBytes : own.totalBytes,
    currentFileRole: download.currentFileRole ?? own.currentFileRole,
    ratePerSec: download.ratePerSec,
    errorKind: download.errorKind ?? own.errorKind,
    errorDetail: download.errorDetail ?? own.errorDetail,
  };
}

function rowLanguages(row: SpeechModelStatusRow): string[] {
  return row.languages ?? SPEECH_MODELS.find((model) => model.id === row.id)?.languages.map((language) => language.code) ?? [];
}

export interface RowContext {
  snapshot: ModelSnapshot;
  downloads: ReadonlyMap<string, SpeechDownloadState>;
  language: unknown;
  activeModelId: string | null | undefined;
  t: Translate;
}

function progressOf(t: Translate, state: SpeechDownloadState): RowProgress {
  const known = state.totalBytes > 0 && state.bytesDownloaded > 0;
  const percent = known ? percentage(state.bytesDownloaded, state.totalBytes) : null;
  const text = t("settings.dictation.models.progressPercent", { percent: percent ?? 0 });
  let accessibleName = text;
  if (state.phase === "verifying") accessibleName = t("settings.dictation.models.status.verifying");
  else if (state.phase === "waiting") accessibleName = t("settings.dictation.models.status.waiting");
  else if (percent === null) accessibleName = t("settings.dictation.models.downloading");
  return { percent, text, accessibleName };
}

function activityOf(state: SpeechDownloadState, progress: RowProgress | null): DownloadActivity {
  switch (state.phase) {
    case "connecting":
    case "waiting":
    case "verifying":
      return { kind: state.phase };
    case "downloading":
      return { kind: "downloading", percent: progress?.percent ?? 0 };
    case "done":
    case "present":
      return { kind: "ready" };
    case "error":
    case "cancelled":
      return { kind: "stopped", failed: state.phase === "error" };
    default:
      return { kind: "idle" };
  }
}

export function modelRows(context: RowContext): ModelRow[] {
  const { snapshot, downloads, t } = context;
  const language = normalizeSpokenLanguage(context.language);
  const languageName = englishName(language);
  const rows = statusRows(snapshot);
  const recommended = recommendedModel(language);
  const several = modelsForLanguage(language).length >= 2;
  const largestCount = Math.max(0, ...rows.map((row) => rowLanguages(row).length));
  const activeId = context.activeModelId ?? PRIMARY_MODEL.id;
  const needsOther = recommended !== undefined && !PRIMARY_MODEL.languages.some((entry) => entry.code === language);

  return rows.map((row) => {
    const state = rowState(row, downloads.get(row.id));
    const languages = rowLanguages(row);
    const supports = languages.includes(language);
    const required = needsOther && row.id === recommended?.id;
    const downloading = speechInProgress(state);
    const installed = state.phase === "present" || state.phase === "done" || row.state === "present";
    const wrongLanguage = installed && !supports;
    const failed = state.phase === "error" || state.phase === "cancelled";
    const active = installed && supports && row.id === activeId;
    const canStart = !downloading && !installed && (row.canDownload === true || row.canRetry === true || required || failed);
    const canSelect = several && installed && !active && supports && !downloading;
    const canRemove = installed && !(required && active);
    const isPrimary = row.primary ?? row.id === PRIMARY_MODEL.id;

    let badge: RowBadge | null = null;
    if (wrongLanguage) badge = { text: t("settings.dictation.models.notForLanguage", { language: languageName }), tone: "warning", dot: true };
    else if (active) badge = { text: t("settings.dictation.models.active"), tone: "success", dot: true };
    else if (required && !installed) badge = { text: t("settings.dictation.models.requiredForLanguage", { language: languageName }), tone: "accent", dot: false };
    else if (installed && !canSelect) badge = { text: t("settings.dictation.models.status.ready"), tone: "success", dot: false };
    else if (failed || row.state === "unavailable") {
      let text = t("settings.dictation.models.status.missing");
      if (installed) text = t("settings.dictation.models.status.ready");
      else if (state.phase === "cancelled") text = t("settings.dictation.models.status.cancelled");
      else if (failed) text = t("settings.dictation.models.status.failed");
      else if (row.state === "unavailable") text = t("settings.dictation.models.status.unavailable");
      badge = { text, tone: failed ? "error" : "neutral", dot: false };
    }

    const transfer = () => transferText(t, state.bytesDownloaded, state.totalBytes, state.ratePerSec);
    let detail: string;
    if (state.phase === "waiting") detail = t("settings.dictation.models.status.waiting");
    else if (downloading) detail = transfer();
    else if (failed) {
      const reason =
        state.phase === "cancelled"
          ? t("settings.dictation.models.status.cancelled")
          : (state.errorDetail || t("settings.dictation.models.status.failed"));
      detail = state.bytesDownloaded > 0 ? `${reason} · ${transfer()}` : reason;
    } else {
      const parts = [
        languages.length === 1
          ? t("settings.dictation.models.languageCountOne")
          : t("settings.dictation.models.languageCount", { count: languages.length }),
      ];
      const includes = supports && required;
      if (includes) parts.push(t("settings.dictation.models.includesLanguage", { language: languageName }));
      if (row.totalSize > 0) parts.push(formatGb(row.totalSize, t.locale));
      if (!includes) {
        if (isPrimary) parts.push(t("settings.dictation.models.fastest"));
        else if (languages.length === largestCount) parts.push(t("settings.dictation.models.mostLanguages"));
        else parts.push(t("settings.dictation.models.higherAccuracy"));
      }
      detail = parts.join(" · ");
    }

    const actions: RowAction[] = [];
    if (!downloading && canStart) actions.push(failed || row.canRetry === true ? "retry" : "download");
    if (canSelect) actions.push("select");
    if (canRemove) actions.push("remove");

    const progress = downloading ? progressOf(t, state) : null;
    return {
      id: row.id,
      title: row.name ?? SPEECH_MODELS.find((model) => model.id === row.id)?.name ?? row.id,
      badge,
      detail,
      hint: state.phase === "error" && state.errorKind === "network" ? offlineInstallRowHint(t, row.id) : null,
      progress,
      actions,
      installed,
      highlighted: active || downloading || required,
      tileFilled: active,
      activity: activityOf(state, progress),
    };
  });
}

/** Installed rows apart from the others when there are both; otherwise one group without heading. */
export function groupRows(t: Translate, rows: ModelRow[]): ModelGroup[] {
  const installed = rows.filter((row) => row.installed);
  const available = rows.filter((row) => !row.installed);
  if (installed.length === 0 || available.length === 0) return [{ heading: null, rows }];
  return [
    { heading: t("settings.dictation.models.installedHeader"), rows: installed },
    { heading: t("settings.dictation.models.availableHeader"), rows: available },
  ];
}
