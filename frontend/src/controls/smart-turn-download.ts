// The Smart Turn model's state, driven by its status, a start request and its own download events.
import type { TextKey } from "../i18n/en-US";
import { SMART_TURN_MODEL } from "./model-catalogue";

export type SmartTurnAvailability =
  | "checking"
  | "available"
  | "installed"
  | "connecting"
  /** Another process downloads the model; this download goes on once that one ends. */
  | "waiting"
  | "downloading"
  | "verifying"
  | "failed"
  | "missing"
  | "unavailable";

export interface SmartTurnState {
  availability: SmartTurnAvailability;
  modelId: string;
  bytesDownloaded: number;
  totalBytes: number;
  canDownload: boolean;
  canRetry: boolean;
  modelPath?: string;
  onnxPath?: string;
  errorKind?: string;
  errorDetail?: string;
  /** The detail as a text of the pages, when a command of the page failed. */
  errorDetailKey?: TextKey;
  /**
   * The kind of the last failure as the download reported it (its error event, or the status): the
   * page's own readings of a failed command and the failed state's phase leave it as it is.
   */
  failureKind?: string;
  currentFileRole?: string;
}

/** The answer of `smart_turn_model_status` and `remove_smart_turn_model`. */
export interface SmartTurnModelStatus {
  kind?: string;
  modelId: string;
  state: string;
  bytesPresent?: number | null;
  totalSize?: number | null;
  modelsRoot?: string | null;
  modelPath?: string | null;
  onnxPath?: string | null;
  canDownload: boolean;
  canRetry: boolean;
  errorKind?: string | null;
  errorDetail?: string | null;
}

export interface SmartTurnStatePayload {
  kind?: string;
  modelId?: string;
  phase: string;
  message?: string | null;
}

export interface SmartTurnProgressPayload {
  kind?: string;
  modelId?: string;
  bytesDownloaded: number;
  totalBytes: number;
  currentFileRole?: string | null;
}

export interface SmartTurnErrorPayload {
  kind?: string;
  modelId?: string;
  errorKind: string;
  fileRole?: string | null;
  detail?: string | null;
}

export type SmartTurnInput =
  | { type: "status"; status: SmartTurnModelStatus }
  | { type: "start" }
  | { type: "state"; payload: SmartTurnStatePayload }
  | { type: "progress"; payload: SmartTurnProgressPayload }
  | { type: "error"; payload: SmartTurnErrorPayload }
  /** A start or cancel command of the page failed. */
  | { type: "commandFailed"; errorKind: string; detailKey: TextKey };

export const SMART_TURN_KIND = "smartTurn";

export function initialSmartTurn(): SmartTurnState {
  return {
    availability: "checking",
    modelId: SMART_TURN_MODEL.id,
    bytesDownloaded: 0,
    totalBytes: 0,
    canDownload: false,
    canRetry: false,
  };
}

const IN_PROGRESS: ReadonlySet<SmartTurnAvailability> = new Set(["connecting", "waiting", "downloading", "verifying"]);

export function smartTurnInProgress(state: SmartTurnState): boolean {
  return IN_PROGRESS.has(state.availability);
}

function present(value: string | null | undefined): string | undefined {
  return value === null || value === undefined ? undefined : value;
}

function withoutErrors(state: SmartTurnState): SmartTurnState {
  const { errorKind: _kind, errorDetail: _detail, errorDetailKey: _key, failureKind: _failure, ...rest } = state;
  return rest;
}

/** A new detail replaces the old one, whichever form that had. */
function failed(state: SmartTurnState, errorKind: string, errorDetail: string | undefined): SmartTurnState {
  const { errorDetailKey, ...rest } = state;
  const next: SmartTurnState = { ...rest, availability: "failed", canDownload: false, canRetry: true, errorKind, errorDetail };
  if (errorDetail === undefined && errorDetailKey !== undefined) next.errorDetailKey = errorDetailKey;
  return next;
}

/** Events count only when they are Smart Turn's and name this state's model. */
function applies(state: SmartTurnState, payload: { kind?: string; modelId?: string }): boolean {
  return payload.kind === SMART_TURN_KIND && payload.modelId === state.modelId;
}

export function reduceSmartTurn(state: SmartTurnState, input: SmartTurnInput): SmartTurnState {
  switch (input.type) {
    case "status": {
      const { status } = input;
      return {
        availability: status.state as SmartTurnAvailability,
        modelId: status.modelId,
        canDownload: status.canDownload,
        canRetry: status.canRetry,
        modelPath: present(status.modelPath),
        onnxPath: present(status.onnxPath),
        errorKind: present(status.errorKind),
        errorDetail: present(status.errorDetail),
        failureKind: status.state === "failed" ? present(status.errorKind) : undefined,
        bytesDownloaded: status.bytesPresent ?? 0,
        totalBytes: status.totalSize ?? 0,
      };
    }
    case "start":
      if (smartTurnInProgress(state)) return state;
      return { ...withoutErrors(state), availability: "connecting", canDownload: false, canRetry: false };
    case "state": {
      const { payload } = input;
      if (!applies(state, payload)) return state;
      if (payload.phase === "done") {
        const bytesDownloaded = state.totalBytes === 0 ? state.bytesDownloaded : state.totalBytes;
        return { ...withoutErrors(state), availability: "installed", bytesDownloaded, canDownload: false, canRetry: false };
      }
      if (payload.phase === "failed" || payload.phase === "cancelled") {
        return failed(state, payload.phase, present(payload.message) ?? state.errorDetail);
      }
      const next: SmartTurnState = { ...state, availability: payload.phase as SmartTurnAvailability };
      const message = present(payload.message);
      if ((payload.phase === "downloading" || payload.phase === "verifying") && message !== undefined) {
        next.currentFileRole = message;
      }
      return next;
    }
    case "progress": {
      const { payload } = input;
      if (!applies(state, payload)) return state;
      return {
        ...state,
        availability: state.availability === "installed" ? "installed" : "downloading",
        bytesDownloaded: payload.bytesDownloaded,
        totalBytes: payload.totalBytes === 0 ? state.totalBytes : payload.totalBytes,
        currentFileRole: present(payload.currentFileRole),
      };
    }
    case "error": {
      const { payload } = input;
      if (!applies(state, payload)) return state;
      return { ...failed(state, payload.errorKind, present(payload.detail)), failureKind: payload.errorKind };
    }
    case "commandFailed":
      return { ...failed(state, input.errorKind, undefined), errorDetailKey: input.detailKey };
  }
}
