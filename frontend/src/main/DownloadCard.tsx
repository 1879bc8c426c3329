// The card of a model download in the assistant: icon, name, status line, badge and one action (a
// progress control that can cancel, or a button that starts the download again). The focus on a
// control that the download replaces goes on to what replaces it.
import { useId } from "react";
import { useFocusHandOver } from "../core/useFocusHandOver";
import { Icon, type IconName } from "../controls/Icon";
import type { PathSentence } from "../controls/path-sentence";
import { SentenceWithPath } from "../controls/PathText";
import { IconTile, ProgressControl } from "../controls/ui";
import { useI18n } from "../i18n/I18nProvider";
import type { CardAction } from "./model-card";

interface DownloadCardProps {
  icon: IconName;
  title: string;
  subtitle: string;
  error: boolean;
  /** A line beneath the status line: what the user can do about a failure. */
  hint?: PathSentence;
  badge?: { label: string; check?: boolean };
  action: CardAction;
  onStart: () => void;
  onCancel: () => void;
}

export function DownloadCard({ icon, title, subtitle, error, hint, badge, action, onStart, onCancel }: DownloadCardProps) {
  const { t } = useI18n();
  const { ref, focusProps } = useFocusHandOver<HTMLDivElement>();
  const id = useId();
  return (
    <div className="card download-card" data-focus-part="download" ref={ref} {...focusProps}>
      <IconTile>
        <Icon name={icon} size={18} />
      </IconTile>
      {/* Where the focus goes when the card's button turns off or away: it reads as the card. */}
      <div className="card-text" role="group" aria-labelledby={`${id}-title`} aria-describedby={`${id}-sub`} data-focus-status tabIndex={-1}>
        <span className="card-title" id={`${id}-title`}>
          {title}
        </span>
        <span className="card-sub" id={`${id}-sub`} data-tone={error ? "error" : undefined}>
          {subtitle}
        </span>
        {hint && (
          <span className="card-hint">
            <SentenceWithPath sentence={hint} />
          </span>
        )}
      </div>
      <div className="card-actions">
        {badge && (
          <span className="badge" data-tone={badge.check ? "success" : undefined}>
            {badge.check && <Icon name="check" size={12} />}
            {badge.label}
          </span>
        )}
        {action.kind === "progress" && <ProgressControl progress={action.progress} cancelLabel={t("common.cancel")} onCancel={onCancel} />}
        {action.kind === "button" && (
          <button type="button" className="button button-secondary" onClick={onStart}>
            {action.icon && <Icon name={action.icon} size={14} />}
            {t(action.label)}
          </button>
        )}
      </div>
    </div>
  );
}
