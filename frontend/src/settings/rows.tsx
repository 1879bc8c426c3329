// The settings pages' layout pieces: a group (with an optional heading) of rows in a card, and a row
// with its label, an optional line below it and its control.
import { useId, type ReactNode } from "react";

export function SettingsGroup({ heading, children }: { heading?: string; children: ReactNode }) {
  const id = useId();
  return (
    <section className="settings-group" aria-labelledby={heading ? id : undefined}>
      {heading ? (
        <h2 className="settings-group-heading" id={id}>
          {heading}
        </h2>
      ) : null}
      <div className="settings-card">{children}</div>
    </section>
  );
}

export interface SettingsRowProps {
  label: string;
  sub?: string | null;
  /** Given the ids of the label and of the line, so the control can name itself by them. */
  control: (ids: { labelId: string; subId: string | undefined }) => ReactNode;
  dimmed?: boolean;
  leading?: ReactNode;
  row?: string;
  /**
   * A line under `sub` that tells what just went wrong in this row, announced as it appears; a row that
   * may show one passes null while there is none.
   */
  note?: string | null;
}

export function SettingsRow({ label, sub, control, dimmed = false, leading, row, note }: SettingsRowProps) {
  const labelId = useId();
  const subId = useId();
  return (
    <div className="settings-row" data-dimmed={dimmed || undefined} data-row={row}>
      {leading}
      <div className="settings-row-text">
        <span className="settings-row-label" id={labelId}>
          {label}
        </span>
        {sub ? (
          <span className="settings-row-sub" id={subId}>
            {sub}
          </span>
        ) : null}
        {note === undefined ? null : (
          <span className="settings-row-note" role="status">
            {note}
          </span>
        )}
      </div>
      <div className="settings-row-control">{control({ labelId, subId: sub ? subId : undefined })}</div>
    </div>
  );
}
