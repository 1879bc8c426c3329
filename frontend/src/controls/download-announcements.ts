// What the settings page says aloud about its downloads: each step of a download under way and how it
// ended, never the state a row merely has when the page reads it.
import type { Translate } from "./translate";

export type DownloadActivity =
  | { kind: "idle" }
  | { kind: "connecting" }
  | { kind: "waiting" }
  | { kind: "downloading"; percent: number }
  | { kind: "verifying" }
  | { kind: "ready" }
  | { kind: "stopped"; failed: boolean };

export interface AnnouncedDownload {
  /** The row, unique among the downloads announced together. */
  id: string;
  /** The model's name, as the row shows it. */
  name: string;
  activity: DownloadActivity;
  /** The row's line, read out when the download stops. */
  detail: string;
}

export interface Announcement {
  text: string;
  /** A failure, for an alert instead of the polite region. */
  urgent: boolean;
}

const underWay = (activity: DownloadActivity) =>
  activity.kind === "connecting" || activity.kind === "waiting" || activity.kind === "downloading" || activity.kind === "verifying";

function sameActivity(a: DownloadActivity, b: DownloadActivity): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** The announcement for a row's change of activity, or none. A row seen for the first time says nothing. */
export function downloadAnnouncement(t: Translate, previous: DownloadActivity | undefined, current: AnnouncedDownload): Announcement | null {
  const { activity } = current;
  if (previous === undefined || sameActivity(previous, activity)) return null;
  if (!underWay(previous) && !underWay(activity)) return null;
  const model = current.name;
  const polite = (text: string): Announcement => ({ text, urgent: false });
  switch (activity.kind) {
    case "connecting":
      return polite(t("settings.dictation.models.live.connecting", { model }));
    case "waiting":
      return polite(t("settings.dictation.models.live.waiting", { model }));
    case "downloading":
      return polite(t("settings.dictation.models.live.downloading", { model, percent: activity.percent }));
    case "verifying":
      return polite(t("settings.dictation.models.live.verifying", { model }));
    case "ready":
      return polite(t("settings.dictation.models.live.ready", { model }));
    case "stopped":
      return { text: t("settings.dictation.models.live.stopped", { model, detail: current.detail }), urgent: activity.failed };
    case "idle":
      return null;
  }
}

/** Follows the rows from one state to the next; `seen` keeps each row's last activity. */
export function nextAnnouncement(t: Translate, seen: Map<string, DownloadActivity>, downloads: readonly AnnouncedDownload[]): Announcement | null {
  let latest: Announcement | null = null;
  for (const download of downloads) {
    latest = downloadAnnouncement(t, seen.get(download.id), download) ?? latest;
    seen.set(download.id, download.activity);
  }
  return latest;
}
