// The Smart Turn row of the settings page: its subscriptions run while the row is shown. Its buttons
// are named with the model, its download is read out, and a control that the download replaces hands
// the focus on within the row.
import { useId } from "react";
import { useFocusHandOver } from "../core/useFocusHandOver";
import { useI18n } from "../i18n/I18nProvider";
import { Icon } from "./Icon";
import { smartTurnRow } from "./smart-turn-row";
import { Badge, DownloadAnnouncer, IconTile, ProgressControl } from "./ui";
import { useSmartTurnRow, type SmartTurnStore } from "./useSmartTurn";

export function SmartTurnRow({ store, language }: { store: SmartTurnStore; language: unknown }) {
  const { t } = useI18n();
  const actions = useSmartTurnRow(store, language);
  const view = smartTurnRow(t, store.state, language);
  const { action } = view;
  const model = view.title;
  const { ref, focusProps } = useFocusHandOver<HTMLDivElement>();
  const id = useId();
  return (
    <div
      className="settings-row model-row"
      data-model="smart-turn"
      data-dimmed={view.supported ? undefined : true}
      data-focus-part="smart-turn"
      ref={ref}
      {...focusProps}
    >
      <IconTile dimmed={!view.supported}>
        <Icon name="turn" size={18} />
      </IconTile>
      {/* Where the focus goes when the row's button turns off or away: it reads as the row. */}
      <div className="model-row-text" role="group" aria-labelledby={`${id}-title`} aria-describedby={`${id}-detail`} data-focus-status tabIndex={-1}>
        <div className="model-row-title">
          <span id={`${id}-title`}>{view.title}</span>
          <Badge badge={view.badge} />
        </div>
        <p className="model-row-detail" id={`${id}-detail`}>
          {view.subtitle}
        </p>
      </div>
      <div className="model-row-actions">
        {action?.kind === "progress" ? (
          <ProgressControl progress={action.progress} cancelLabel={t("common.cancel")} onCancel={actions.cancel} />
        ) : null}
        {action?.kind === "download" ? (
          <button
            type="button"
            className="button button-primary"
            disabled={!action.enabled}
            aria-label={t("settings.dictation.models.downloadNamed", { model })}
            onClick={actions.start}
          >
            <Icon name="download" size={14} />
            {t("settings.features.download")}
          </button>
        ) : null}
        {action?.kind === "retry" ? (
          <button type="button" className="button button-primary" aria-label={t("settings.dictation.models.retryNamed", { model })} onClick={actions.start}>
            <Icon name="download" size={14} />
            {t("settings.dictation.models.retry")}
          </button>
        ) : null}
        {action?.kind === "remove" ? (
          <button type="button" className="button button-danger" aria-label={t("settings.dictation.models.removeNamed", { model })} onClick={actions.remove}>
            <Icon name="trash" size={14} />
            {t("settings.features.removeSmartTurnModel")}
          </button>
        ) : null}
      </div>
      <DownloadAnnouncer downloads={[{ id: "smart-turn", name: model, activity: view.activity, detail: view.subtitle }]} />
    </div>
  );
}
