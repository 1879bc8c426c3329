// The Smart Turn model on the settings page: the state lives as long as the page, the event
// subscriptions and the status read only while the row is shown.
import { useCallback, useReducer, type Dispatch } from "react";
import { getBridge } from "../core/bridge";
import { useNativeEvents } from "../core/useNativeEvents";
import { smartTurnSupports } from "./model-catalogue";
import {
  initialSmartTurn,
  reduceSmartTurn,
  type SmartTurnErrorPayload,
  type SmartTurnInput,
  type SmartTurnModelStatus,
  type SmartTurnProgressPayload,
  type SmartTurnState,
  type SmartTurnStatePayload,
} from "./smart-turn-download";

export interface SmartTurnStore {
  state: SmartTurnState;
  dispatch: Dispatch<SmartTurnInput>;
}

export function useSmartTurnState(): SmartTurnStore {
  const [state, dispatch] = useReducer(reduceSmartTurn, undefined, initialSmartTurn);
  return { state, dispatch };
}

const SETTLED_PHASES: ReadonlySet<string> = new Set(["done", "failed", "cancelled"]);

/** What failed commands make of the state; the settings page and the setup assistant word them differently. */
export interface SmartTurnFailures {
  status: (modelId: string) => SmartTurnInput;
  start: SmartTurnInput;
  /** None: a failed cancel changes nothing. */
  cancel: SmartTurnInput | null;
}

export const SETTINGS_SMART_TURN_FAILURES: SmartTurnFailures = {
  status: (modelId) => ({ type: "status", status: { modelId, state: "unavailable", canDownload: false, canRetry: false } }),
  start: { type: "commandFailed", errorKind: "network", detailKey: "settings.dictation.models.status.failed" },
  cancel: { type: "commandFailed", errorKind: "cancelled", detailKey: "settings.dictation.models.status.cancelled" },
};

export interface SmartTurnActions {
  start: () => void;
  cancel: () => void;
  remove: () => void;
}

/** Subscribes to the Smart Turn events and reads the status while mounted; offers the row's actions. */
export function useSmartTurnRow(
  { state, dispatch }: SmartTurnStore,
  language: unknown,
  failures: SmartTurnFailures = SETTINGS_SMART_TURN_FAILURES,
): SmartTurnActions {
  const readStatus = useCallback(() => {
    getBridge()
      .invoke<SmartTurnModelStatus>("smart_turn_model_status")
      .then(
        (status) => dispatch({ type: "status", status }),
        () => dispatch(failures.status(state.modelId)),
      );
  }, [dispatch, state.modelId, failures]);

  useNativeEvents(
    {
      "smart-turn-model-download://state": (payload) => {
        dispatch({ type: "state", payload: payload as SmartTurnStatePayload });
        if (SETTLED_PHASES.has((payload as SmartTurnStatePayload)?.phase)) readStatus();
      },
      "smart-turn-model-download://progress": (payload) => dispatch({ type: "progress", payload: payload as SmartTurnProgressPayload }),
      "smart-turn-model-download://error": (payload) => {
        dispatch({ type: "error", payload: payload as SmartTurnErrorPayload });
        readStatus();
      },
    },
    true,
    readStatus,
  );

  const supported = smartTurnSupports(language);
  return {
    start: () => {
      if (!supported) return;
      dispatch({ type: "start" });
      getBridge()
        .invoke("download_smart_turn_model")
        .catch(() => dispatch(failures.start));
    },
    cancel: () => {
      if (!supported) return;
      getBridge()
        .invoke("cancel_smart_turn_model_download")
        .catch(() => {
          if (failures.cancel) dispatch(failures.cancel);
        });
    },
    remove: () => {
      if (!supported) return;
      getBridge()
        .invoke<SmartTurnModelStatus>("remove_smart_turn_model")
        .then((status) => dispatch({ type: "status", status }), readStatus);
    },
  };
}
