// Step 3: the recommended speech model for the chosen language, downloaded automatically when it is
// missing and saved as the active model once it is present.
import { useEffect, useRef } from "react";
import { getBridge, type Unsubscribe } from "../../core/bridge";
import { useRefreshOnFocus } from "../../core/useRefreshOnFocus";
import { updateSettings } from "../../core/settings";
import { recommendedModel, type SpeechModel } from "../../controls/model-catalogue";
import { percentage } from "../../controls/model-formats";
import {
  reduceSpeechDownload,
  type ModelStatus,
  type SpeechDownloadInput,
  type SpeechModelStatusRow,
} from "../../controls/speech-download";
import { useI18n } from "../../i18n/I18nProvider";
import { useAssistant } from "../assistant-context";
import { DownloadCard } from "../DownloadCard";
import { modelAnnouncement, modelCardView, type ModelCardState } from "../model-card";
import { initialModelCard } from "../step-data";
import { StepFrame } from "../StepFrame";

// The card waits for the user in these phases: a model put in place by hand meanwhile is looked for.
const WAITING_PHASES: ReadonlySet<string> = new Set(["idle", "error", "cancelled"]);
const IN_PROGRESS_ROW_STATES: ReadonlySet<string> = new Set(["connecting", "waiting", "downloading", "verifying"]);
const DOWNLOAD_EVENTS = {
  "model-download://state": "state",
  "model-download://progress": "progress",
  "model-download://error": "error",
} as const;

/** This model's row of the status, or the top-level status when it names the model, else an absent record. */
function statusRow(status: ModelStatus, model: SpeechModel): SpeechModelStatusRow {
  const row = status?.models?.find((entry) => entry.id === model.id);
  if (row) return row;
  if (status?.id === model.id) return { id: model.id, state: status.state, bytesPresent: status.bytesPresent, totalSize: status.totalSize };
  return { id: model.id, state: "absent", totalSize: 0 };
}

function shouldStartAutomatically(row: SpeechModelStatusRow): boolean {
  return row.state !== "present" && row.canDownload !== false && !IN_PROGRESS_ROW_STATES.has(row.state);
}

const failedToReach: SpeechDownloadInput = { type: "error", payload: { kind: "network", detail: "" } };

function useModelDownload(model: SpeechModel) {
  const { data, update, complete } = useAssistant();
  const card = data.model.card;
  const setCard = (change: (card: ModelCardState) => ModelCardState) =>
    update("model", (step) => ({ ...step, card: change(step.card) }));
  // What this showing has done for the current model.
  const showing = useRef({ modelId: model.id, active: true, started: false, saving: false, saved: false });

  const apply = (input: SpeechDownloadInput) =>
    setCard((current) => ({ ...current, download: reduceSpeechDownload(current.download, input), selectionFailed: false }));

  const startDownload = () => {
    const current = showing.current;
    current.started = true;
    apply({ type: "start" });
    getBridge()
      .invoke("download_model", { modelId: model.id })
      .catch((error: unknown) => {
        if (!current.active) return;
        // The download's own error event, which comes first, named the kind; the command's text keeps it.
        setCard((state) => {
          const failed = state.download.phase === "error" ? state.download.errorKind : undefined;
          const input: SpeechDownloadInput = { type: "error", payload: { kind: failed ?? "network", detail: String(error) } };
          return { ...state, download: reduceSpeechDownload(state.download, input), selectionFailed: false };
        });
      });
  };

  useEffect(() => {
    const current = { modelId: model.id, active: true, started: false, saving: false, saved: false };
    showing.current = current;
    setCard(() => initialModelCard(model.id));
    const bridge = getBridge();
    const stops: Unsubscribe[] = [];
    const listen = async (event: string, type: "state" | "progress" | "error") => {
      const stop = await bridge.listen<{ modelId?: string }>(event, ({ payload }) => {
        if (current.active && payload?.modelId === model.id) apply({ type, payload } as SpeechDownloadInput);
      });
      if (current.active) stops.push(stop);
      else stop();
    };
    const begin = async () => {
      try {
        await Promise.all(Object.entries(DOWNLOAD_EVENTS).map(([event, type]) => listen(event, type)));
      } catch {
        if (current.active) apply(failedToReach);
        return;
      }
      let status: ModelStatus;
      try {
        status = await bridge.invoke<ModelStatus>("model_status");
      } catch {
        if (current.active) apply(failedToReach);
        return;
      }
      if (!current.active) return;
      const row = statusRow(status, model);
      apply({ type: "status", row });
      setCard((state) => ({ ...state, folder: row.modelPath ?? undefined }));
      if (!current.started && shouldStartAutomatically(row)) startDownload();
    };
    void begin();
    return () => {
      current.active = false;
      for (const stop of stops.splice(0)) stop();
    };
    // A new model starts a new showing; the callbacks read the latest state through `update`.
  }, [model.id]);

  // Once the model is present, it becomes the active model: once per showing, again after a failed save.
  const phase = card.download.phase;
  useEffect(() => {
    const current = showing.current;
    if ((phase !== "done" && phase !== "present") || current.saved || current.saving || !current.active) return;
    current.saving = true;
    updateSettings({ dictation: { activeModelId: model.id } }).then(
      () => {
        current.saving = false;
        if (!current.active) return;
        current.saved = true;
        setCard((state) => ({ ...state, ready: true }));
        complete(3);
      },
      () => {
        current.saving = false;
        if (!current.active) return;
        setCard((state) => ({
          ...state,
          download: { ...state.download, phase: "error", errorKind: "io", errorDetail: undefined },
          selectionFailed: true,
        }));
      },
    );
  }, [phase, model.id]);

  // Files put in place by hand (another application has the focus meanwhile) are seen when this window
  // gets the focus back: the status is asked again, and only a present model changes the card.
  const looking = useRef(false);
  const lookAgain = () => {
    const current = showing.current;
    if (looking.current || !current.active || !WAITING_PHASES.has(card.download.phase)) return;
    looking.current = true;
    getBridge()
      .invoke<ModelStatus>("model_status")
      .then(
        (status) => {
          const row = statusRow(status, model);
          if (current.active && row.state === "present") apply({ type: "status", row });
        },
        () => {
          // The card keeps what it says; the next focus asks again.
        },
      )
      .finally(() => {
        looking.current = false;
      });
  };
  useRefreshOnFocus(lookAgain, { poll: false });

  const cancel = () => {
    getBridge()
      .invoke("cancel_model_download")
      .catch(() => {
        // The download reports its own end.
      });
  };
  return { card, startDownload, cancel };
}

/** Announces each change of phase or percentage; phases without words keep the last announcement. */
function useAnnouncement(card: ModelCardState) {
  const { t } = useI18n();
  const { update } = useAssistant();
  const percent = percentage(card.download.bytesDownloaded, card.download.totalBytes);
  const { phase } = card.download;
  useEffect(() => {
    const text = modelAnnouncement(t, card);
    if (text !== undefined) update("model", (step) => ({ ...step, live: text }));
  }, [phase, percent]);
}

export function ModelStep() {
  const { t } = useI18n();
  const { data } = useAssistant();
  const model = recommendedModel(data.language.value)!;
  const { card, startDownload, cancel } = useModelDownload(model);
  useAnnouncement(card);
  const view = modelCardView(t, card, model);
  return (
    <StepFrame title={t("onboarding.model.title")} body={t("onboarding.model.body")} canContinue={view.ready} focusContinue>
      <DownloadCard
        icon="chip"
        title={view.title}
        subtitle={view.subtitle}
        error={view.error}
        hint={view.hint}
        badge={view.ready ? { label: t("onboarding.model.downloaded"), check: true } : undefined}
        action={view.action}
        onStart={startDownload}
        onCancel={cancel}
      />
      <p className="visually-hidden" aria-live="polite" data-live="model">
        {data.model.live}
      </p>
    </StepFrame>
  );
}
