// Step 5: the Smart Turn model that the after-dictation key needs, downloaded the first time this step
// finds it available.
import { useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { useMounted } from "../../core/useMounted";
import { percentage } from "../../controls/model-formats";
import { reduceSmartTurn, type SmartTurnInput } from "../../controls/smart-turn-download";
import { useSmartTurnRow, type SmartTurnFailures, type SmartTurnStore } from "../../controls/useSmartTurn";
import { useI18n } from "../../i18n/I18nProvider";
import { useAssistant } from "../assistant-context";
import { DownloadCard } from "../DownloadCard";
import { smartTurnAnnouncement, smartTurnCardView } from "../smart-turn-card";
import { SMART_TURN_STEP } from "../steps";
import { StepFrame } from "../StepFrame";

const SETUP_FAILURES: SmartTurnFailures = {
  status: () => ({ type: "commandFailed", errorKind: "status", detailKey: "onboarding.smartTurn.status.unavailable" }),
  start: { type: "commandFailed", errorKind: "network", detailKey: "onboarding.smartTurn.status.failed" },
  cancel: null,
};

const offersDownload = (input: SmartTurnInput) =>
  input.type === "status" && input.status.state === "available" && input.status.canDownload;

/**
 * The Smart Turn state lives in the step data; answers that arrive after the step was left are dropped.
 * `onOffered` runs for every status of this step instance that offers the download.
 */
function useSmartTurnStore(onOffered: () => void): SmartTurnStore {
  const { data, update } = useAssistant();
  const mounted = useMounted();
  const offered = useRef(onOffered);
  useLayoutEffect(() => {
    offered.current = onOffered;
  });
  const dispatch = useCallback(
    (input: SmartTurnInput) => {
      if (!mounted()) return;
      update("smartTurn", (step) => ({ ...step, download: reduceSmartTurn(step.download, input) }));
      if (offersDownload(input)) offered.current();
    },
    [mounted, update],
  );
  return { state: data.smartTurn.download, dispatch };
}

export function SmartTurnStep() {
  const { t } = useI18n();
  const { data, update, complete } = useAssistant();
  // The download starts by itself the first time a status of this step instance offers it.
  const autoStarted = useRef(false);
  const start = useRef(() => {});
  const store = useSmartTurnStore(() => {
    if (autoStarted.current) return;
    autoStarted.current = true;
    start.current();
  });
  const { state } = store;
  const actions = useSmartTurnRow(store, data.language.value, SETUP_FAILURES);
  useLayoutEffect(() => {
    start.current = actions.start;
  });

  const installed = state.availability === "installed";
  useEffect(() => {
    if (installed) complete(SMART_TURN_STEP);
  }, [installed, complete]);

  const percent = installed ? 100 : percentage(state.bytesDownloaded, state.totalBytes);
  useEffect(() => {
    const text = smartTurnAnnouncement(t, state);
    if (text !== undefined) update("smartTurn", (step) => ({ ...step, live: text }));
  }, [state.availability, percent]);

  const view = smartTurnCardView(t, state);
  return (
    <StepFrame title={t("onboarding.smartTurn.title")} body={t("onboarding.smartTurn.body")} canContinue={installed} focusContinue>
      <DownloadCard
        icon="waveform"
        title={t("onboarding.afterDictation.smartTurnName")}
        subtitle={view.subtitle}
        error={view.error}
        hint={view.hint}
        badge={view.badge === undefined ? undefined : { label: view.badge }}
        action={view.action}
        onStart={actions.start}
        onCancel={actions.cancel}
      />
      <p className="visually-hidden" aria-live="polite" data-live="smart-turn">
        {data.smartTurn.live}
      </p>
    </StepFrame>
  );
}
