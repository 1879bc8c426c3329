// The download state of one speech model, driven by its status row, a start request and the native
// download events.

export type SpeechPhase =
  | "checking"
  | "idle"
  | "present"
  | "connecting"
  /** Another process downloads the same model; this download goes on once that one ends. */
  | "waiting"
  | "downloading"
  | "verifying"
  | "done"
  | "error"
  | "cancelled";

export interface SpeechDownloadState {
  modelId: string;
  phase: SpeechPhase;
  bytesDownloaded: number;
  totalBytes: number;
  currentFileRole?: string;
  /** Bytes per second, measured by the page. */
  ratePerSec?: number;
  errorKind?: string;
  errorDetail?: string;
}

/** One row of `ModelStatus.models`. */
export interface SpeechModelStatusRow {
  id: string;
  name?: string;
  state: string;
  bytesPresent?: number | null;
  totalSize: number;
  modelPath?: string | null;
  languages?: string[];
  primary?: boolean;
  canDownload?: boolean;
  canRetry?: boolean;
  errorKind?: string | null;
  errorFileRole?: string | null;
  errorDetail?: string | null;
}

/** The answer of `model_status` and `remove_model`. */
export interface ModelStatus {
  state: string;
  id: string;
  bytesPresent?: number | null;
  totalSize: number;
  modelsRoot?: string | null;
  modelPath?: string | null;
  models?: SpeechModelStatusRow[];
}

export interface SpeechStatePayload {
  modelId?: string;
  phase: string;
  message?: string | null;
}

export interface SpeechProgressPayload {
  modelId?: string;
  bytesDownloaded: number;
  totalBytes: number;
  currentFileRole?: string | null;
  currentFileIndex?: number;
  fileCount?: number;
  /** Added by the page's rate meter. */
  ratePerSec?: number;
}

export interface SpeechErrorPayload {
  modelId?: string;
  kind: string;
  fileRole?: string | null;
  detail?: string | null;
}

export type SpeechDownloadInput =
  | { type: "status"; row: SpeechModelStatusRow }
  | { type: "start" }
  | { type: "state"; payload: SpeechStatePayload }
  | { type: "progress"; payload: SpeechProgressPayload }
  | { type: "error"; payload: SpeechErrorPayload };

const IN_PROGRESS: ReadonlySet<SpeechPhase> = new Set(["connecting", "waiting", "downloading", "verifying"]);

export function speechInProgress(state: SpeechDownloadState): boolean {
  return IN_PROGRESS.has(state.phase);
}

export function initialSpeechDownload(modelId: string, phase: SpeechPhase = "checking"): SpeechDownloadState {
  return { modelId, phase, bytesDownloaded: 0, totalBytes: 0 };
}

function present(value: string | null | undefined): string | undefined {
  return value === null || value === undefined ? undefined : value;
}

export function reduceSpeechDownload(state: SpeechDownloadState, input: SpeechDownloadInput): SpeechDownloadState {
  switch (input.type) {
    case "status": {
      const { row } = input;
      if (row.state === "present") {
        return { modelId: row.id, phase: "present", bytesDownloaded: row.totalSize, totalBytes: row.totalSize };
      }
      return { modelId: row.id, phase: "idle", bytesDownloaded: row.bytesPresent ?? 0, totalBytes: row.totalSize };
    }
    case "start": {
      if (speechInProgress(state)) return state;
      const { errorKind: _kind, errorDetail: _detail, ...rest } = state;
      return { ...rest, phase: "connecting" };
    }
    case "state": {
      const { payload } = input;
      const modelId = payload.modelId ?? state.modelId;
      if (payload.phase === "done") {
        const bytesDownloaded = state.totalBytes === 0 ? state.bytesDownloaded : state.totalBytes;
        return { ...state, modelId, phase: "done", bytesDownloaded };
      }
      const next: SpeechDownloadState = { ...state, modelId, phase: payload.phase as SpeechPhase };
      const message = present(payload.message);
      if ((payload.phase === "downloading" || payload.phase === "verifying") && message !== undefined) {
        next.currentFileRole = message;
      }
      return next;
    }
    case "progress": {
      const { payload } = input;
      const settled = state.phase === "done" || state.phase === "present";
      return {
        ...state,
        phase: settled ? state.phase : "downloading",
        bytesDownloaded: payload.bytesDownloaded,
        totalBytes: payload.totalBytes === 0 ? state.totalBytes : payload.totalBytes,
        currentFileRole: present(payload.currentFileRole),
        ratePerSec: payload.ratePerSec,
      };
    }
    case "error": {
      const { payload } = input;
      return {
        ...state,
        phase: payload.kind === "cancelled" ? "cancelled" : "error",
        errorKind: payload.kind,
        errorDetail: present(payload.detail),
      };
    }
  }
}
