// Small pieces the pages draw with: badges, the progress control with its cancel button, and switches.
import type { ReactNode } from "react";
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
