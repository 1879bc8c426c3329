// The speech-model section of the settings page: the rows in their groups, and the models folder. Each
// row's buttons are named with its model; its downloads are read out, and a control that a download
// replaces hands the focus on within its row.
import { useId } from "react";
import { useFocusHandOver } from "../core/useFocusHandOver";
import { useRefreshOnFocus } from "../core/useRefreshOnFocus";
import { useI18n } from "../i18n/I18nProvider";
import { Icon } from "./Icon";
import { PathText, SentenceWithPath } from "./PathText";
import { groupRows, modelRows, type ModelRow, type RowAction } from "./model-rows";
import { Badge, DownloadAnnouncer, IconTile, ProgressControl } from "./ui";
import type { SpeechModels } from "./useSpeechModels";

export interface ModelListProps {
  models: SpeechModels;
  language: unknown;
  activeModelId: string | null | undefined;
  onSelect: (modelId: string) => void;
}

function ActionButton({ row, action, models, onSelect }: { row: ModelRow; action: RowAction; models: SpeechModels; onSelect: (id: string) => void }) {
  const { t } = useI18n();
  const model = row.title;
  switch (action) {
    case "download":
    case "retry":
      return (
        <button
          type="button"
          className="button button-primary"
          aria-label={t(action === "retry" ? "settings.dictation.models.retryNamed" : "settings.dictation.models.downloadNamed", { model })}
          onClick={() => models.startDownload(row.id)}
        >
          <Icon name="download" size={14} />
          {t(action === "retry" ? "settings.dictation.models.retry" : "settings.dictation.models.download")}
        </button>
      );
    case "select":
      return (
        <button
          type="button"
          className="button button-secondary"
          aria-label={t("settings.dictation.models.selectNamed", { model })}
          onClick={() => onSelect(row.id)}
        >
          <Icon name="check" size={14} />
          {t("settings.dictation.models.select")}
        </button>
      );
    case "remove":
      return (
        <button
          type="button"
          className="button button-danger"
          aria-label={t("settings.dictation.models.removeNamed", { model })}
          onClick={() => models.remove(row.id)}
        >
          {t("settings.dictation.models.remove")}
        </button>
      );
  }
}

function ModelRowView({ row, models, onSelect }: { row: ModelRow; models: SpeechModels; onSelect: (id: string) => void }) {
  const { t } = useI18n();
  const id = useId();
  return (
    <li className="model-row" data-model={row.id} data-highlighted={row.highlighted || undefined} data-focus-part={row.id}>
      <IconTile filled={row.tileFilled}>
        <Icon name="waveform" size={18} />
      </IconTile>
      {/* Where the focus goes when the row's button turns off or away: it reads as the row. */}
      <div className="model-row-text" role="group" aria-labelledby={`${id}-title`} aria-describedby={`${id}-detail`} data-focus-status tabIndex={-1}>
        <div className="model-row-title">
          <span id={`${id}-title`}>{row.title}</span>
          {row.badge ? <Badge badge={row.badge} /> : null}
        </div>
        <p className="model-row-detail" id={`${id}-detail`}>
          {row.detail}
        </p>
        {row.hint ? (
          <p className="model-row-hint">
            <SentenceWithPath sentence={row.hint} />
          </p>
        ) : null}
      </div>
      <div className="model-row-actions">
        {row.progress ? <ProgressControl progress={row.progress} cancelLabel={t("common.cancel")} onCancel={models.cancelDownload} /> : null}
        {row.actions.map((action) => (
          <ActionButton key={action} row={row} action={action} models={models} onSelect={onSelect} />
        ))}
      </div>
    </li>
  );
}

export function ModelList({ models, language, activeModelId, onSelect }: ModelListProps) {
  const { t } = useI18n();
  const { snapshot } = models;
  // Files put in place by hand are seen when the list shows and when the window gets the focus back.
  useRefreshOnFocus(models.lookAgain, { poll: false });
  const rows = modelRows({ snapshot, downloads: models.downloads, language, activeModelId, t });
  const groups = groupRows(t, rows);
  const root = snapshot.kind === "ready" ? snapshot.status.modelsRoot : undefined;
  const { ref, focusProps } = useFocusHandOver<HTMLElement>();
  const announced = snapshot.kind === "unavailable" ? [] : rows.map((row) => ({ id: row.id, name: row.title, activity: row.activity, detail: row.detail }));
  return (
    <section className="settings-group" aria-labelledby="speech-models-heading" ref={ref} {...focusProps}>
      <h2 className="settings-group-heading" id="speech-models-heading">
        {t("settings.dictation.speechModels")}
      </h2>
      {snapshot.kind === "unavailable" ? (
        <div className="settings-card">
          <div className="settings-row">
            <div className="settings-row-text">
              <span className="settings-row-label">{t("settings.dictation.models.status")}</span>
              <span className="settings-row-sub">{t("settings.dictation.models.status.unavailableDetail")}</span>
            </div>
            <Badge badge={{ text: t("settings.dictation.models.status.unavailable"), tone: "neutral", dot: false }} />
          </div>
        </div>
      ) : (
        groups.map((group) => (
          <div key={group.heading ?? "all"} className="model-group">
            {group.heading ? <h3 className="model-group-heading">{group.heading}</h3> : null}
            <ul className="settings-card model-list">
              {group.rows.map((row) => (
                <ModelRowView key={row.id} row={row} models={models} onSelect={onSelect} />
              ))}
            </ul>
          </div>
        ))
      )}
      <div className="models-folder">
        <div className="settings-row-text">
          <span className="settings-row-label">{t("settings.dictation.models.modelsFolder")}</span>
          <code className="models-folder-path">{root ? <PathText path={root} /> : t("settings.dictation.models.locationFallback")}</code>
        </div>
        <button type="button" className="button button-secondary" onClick={models.showFolder}>
          <Icon name="folder" size={14} />
          {t("settings.dictation.models.showInFinder")}
        </button>
      </div>
      <DownloadAnnouncer downloads={announced} />
    </section>
  );
}
