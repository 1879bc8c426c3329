// Small pieces the pages draw with: badges, the progress control with its cancel button, switches, and
// the live regions that read out downloads.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { nextAnnouncement, type AnnouncedDownload, type Announcement, type DownloadActivity } from "./download-announcements";
import { Icon } from "./Icon";
import "./controls.css";
import type { RowBadge, RowProgress } from "./model-rows";

export function Badge({ badge }: { badge: RowBadge }) {
  return (
    <span className="badge" data-tone={badge.tone}>
      {badge.dot ? <span className="badge-dot" aria-hidden="true" /> : null}
      {badge.text}
    </span>
  );
}

/** A progress bar with its percentage; without a percentage it is indeterminate (no value). */
export function ProgressControl({ progress, cancelLabel, onCancel }: { progress: RowProgress; cancelLabel?: string; onCancel?: () => void }) {
  const determinate = progress.percent !== null;
  return (
    <div className="progress-control">
      <div
        className="progress-track"
        role="progressbar"
        aria-label={progress.accessibleName}
        aria-valuemin={determinate ? 0 : undefined}
        aria-valuemax={determinate ? 100 : undefined}
        aria-valuenow={determinate ? (progress.percent ?? undefined) : undefined}
        data-indeterminate={determinate ? undefined : true}
      >
        <div className="progress-fill" style={determinate ? { inlineSize: `${progress.percent}%` } : undefined} />
      </div>
      <span className="progress-text" aria-hidden="true">
        {progress.text}
      </span>
      {onCancel ? (
        <button type="button" className="icon-button" aria-label={cancelLabel} title={cancelLabel} onClick={onCancel}>
          <Icon name="close" size={12} />
        </button>
      ) : null}
    </div>
  );
}

export function Switch({
  checked,
  label,
  disabled,
  onChange,
  describedBy,
}: {
  checked: boolean;
  label: string;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
  describedBy?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      className="switch"
      aria-checked={checked}
      aria-label={label}
      aria-describedby={describedBy}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span className="switch-thumb" aria-hidden="true" />
    </button>
  );
}

/** A tile holding a row's icon; filled for the active model. */
export function IconTile({ children, filled = false, dimmed = false }: { children: ReactNode; filled?: boolean; dimmed?: boolean }) {
  return (
    <span className="icon-tile" data-filled={filled || undefined} data-dimmed={dimmed || undefined} aria-hidden="true">
      {children}
    </span>
  );
}

/**
 * Reads out what the downloads of these rows do: a polite region for their progress, an alert for a
 * failure (added with its text, so that it is announced as it appears).
 */
export function DownloadAnnouncer({ downloads }: { downloads: readonly AnnouncedDownload[] }) {
  const { t } = useI18n();
  const seen = useRef(new Map<string, DownloadActivity>());
  const [said, setSaid] = useState<Announcement | null>(null);
  useEffect(() => {
    const next = nextAnnouncement(t, seen.current, downloads);
    if (next) setSaid(next);
  });
  return (
    <>
      <p className="visually-hidden" aria-live="polite" data-live="downloads">
        {said && !said.urgent ? said.text : ""}
      </p>
      {said?.urgent ? (
        <p className="visually-hidden" role="alert" data-live="download-failure">
          {said.text}
        </p>
      ) : null}
    </>
  );
}
