// The settings page's speech models: the model status snapshot, one download state per model fed by
// the native download events, and the row actions. It lives as long as the page.
import { useCallback, useRef, useState } from "react";
import { getBridge } from "../core/bridge";
import { useNativeEvents } from "../core/useNativeEvents";
import type { ModelSnapshot } from "./model-rows";
import { RateMeter } from "./rate-meter";
import {
  initialSpeechDownload,
  reduceSpeechDownload,
  type ModelStatus,
  type SpeechDownloadInput,
  type SpeechDownloadState,
  type SpeechErrorPayload,
  type SpeechProgressPayload,
  type SpeechStatePayload,
} from "./speech-download";

export interface SpeechModels {
  snapshot: ModelSnapshot;
  downloads: ReadonlyMap<string, SpeechDownloadState>;
  readStatus: () => void;
  /** Reads the status again without showing the list as being checked (the window got the focus back). */
  lookAgain: () => void;
  startDownload: (modelId: string) => void;
  cancelDownload: () => void;
  remove: (modelId: string) => void;
  showFolder: () => void;
}

const SETTLED_PHASES: ReadonlySet<string> = new Set(["done", "error", "cancelled"]);

function modelIdOf(payload: unknown): string | undefined {
  const id = (payload as { modelId?: unknown } | null)?.modelId;
  return typeof id === "string" ? id : undefined;
}

/** The models that the status reports present: their failed or paused downloads say nothing any more. */
function presentIds(status: ModelStatus): Set<string> {
  return new Set((status.models ?? []).filter((row) => row.state === "present").map((row) => row.id));
}

const failed = (state: SpeechDownloadState) => state.phase === "error" || state.phase === "cancelled";

/** `nowMs` is the clock of the rate meter. */
export function useSpeechModels(nowMs?: () => number): SpeechModels {
  const [snapshot, setSnapshot] = useState<ModelSnapshot>({ kind: "checking" });
  const [downloads, setDownloads] = useState<ReadonlyMap<string, SpeechDownloadState>>(() => new Map());
  const [meter] = useState(() => new RateMeter(nowMs));

  const apply = useCallback((modelId: string, input: SpeechDownloadInput) => {
    setDownloads((current) => {
      const next = new Map(current);
      next.set(modelId, reduceSpeechDownload(current.get(modelId) ?? initialSpeechDownload(modelId, "idle"), input));
      return next;
    });
  }, []);

  const forget = useCallback((modelId: string) => {
    meter.forget(modelId);
    setDownloads((current) => {
      if (!current.has(modelId)) return current;
      const next = new Map(current);
      next.delete(modelId);
      return next;
    });
  }, []);

  // Reads may answer out of order: an answer (or failure) older than the one shown is dropped.
  const reads = useRef({ asked: 0, shown: 0 });
  const ask = useCallback((onStatus: (status: ModelStatus) => void, onFailure: (error: unknown) => void) => {
    reads.current.asked += 1;
    const read = reads.current.asked;
    const latest = () => {
      if (read < reads.current.shown) return false;
      reads.current.shown = read;
      return true;
    };
    return getBridge()
      .invoke<ModelStatus>("model_status")
      .then(
        (status) => {
          if (latest()) onStatus(status);
        },
        (error: unknown) => {
          if (latest()) onFailure(error);
        },
      );
  }, []);

  // A model installed by hand after its download failed is present now: its failure is dropped.
  const takeStatus = useCallback((status: ModelStatus) => {
    setSnapshot({ kind: "ready", status });
    const present = presentIds(status);
    setDownloads((downloads) => {
      const stale = [...downloads].filter(([id, state]) => present.has(id) && failed(state));
      if (stale.length === 0) return downloads;
      const next = new Map(downloads);
      for (const [id] of stale) next.delete(id);
      return next;
    });
  }, []);

  const readStatus = useCallback(() => {
    setSnapshot({ kind: "checking" });
    void ask(takeStatus, (error) => {
      console.error("Failed to read speech model status:", error);
      setSnapshot({ kind: "unavailable" });
    });
  }, [ask, takeStatus]);

  const looking = useRef(false);
  const lookAgain = useCallback(() => {
    if (looking.current) return;
    looking.current = true;
    void ask(takeStatus, () => {
      // The list keeps what it shows; the next focus asks again.
    }).finally(() => {
      looking.current = false;
    });
  }, [ask, takeStatus]);

  useNativeEvents(
    {
      "model-download://state": (payload) => {
        const modelId = modelIdOf(payload);
        if (modelId === undefined) return;
        apply(modelId, { type: "state", payload: payload as SpeechStatePayload });
        if (SETTLED_PHASES.has((payload as SpeechStatePayload).phase)) readStatus();
      },
      "model-download://progress": (payload) => {
        const modelId = modelIdOf(payload);
        if (modelId === undefined) return;
        const progress = payload as SpeechProgressPayload;
        const ratePerSec = meter.measure(modelId, progress.bytesDownloaded);
        apply(modelId, { type: "progress", payload: { ...progress, ratePerSec } });
      },
      "model-download://error": (payload) => {
        const modelId = modelIdOf(payload);
        if (modelId === undefined) return;
        apply(modelId, { type: "error", payload: payload as SpeechErrorPayload });
        readStatus();
      },
    },
    true,
    readStatus,
  );

  const startDownload = useCallback(
    (modelId: string) => {
      apply(modelId, { type: "start" });
      getBridge()
        .invoke("download_model", { modelId })
        .catch((error: unknown) => console.error("Failed to start speech model download:", error))
        .finally(readStatus);
    },
    [apply, readStatus],
  );

  const cancelDownload = useCallback(() => {
    getBridge()
      .invoke("cancel_model_download")
      .catch((error: unknown) => console.error("Failed to cancel speech model download:", error));
  }, []);

  const remove = useCallback(
    (modelId: string) => {
      setSnapshot({ kind: "checking" });
      getBridge()
        .invoke<ModelStatus>("remove_model", { modelId })
        .then(
          (status) => {
            setSnapshot({ kind: "ready", status });
            forget(modelId);
          },
          (error: unknown) => {
            console.error("Failed to remove speech model:", error);
            readStatus();
          },
        );
    },
    [forget, readStatus],
  );

  const showFolder = useCallback(() => {
    getBridge()
      .invoke("show_models_folder")
      .catch((error: unknown) => console.error("Failed to show speech models folder:", error));
  }, []);

  return { snapshot, downloads, readStatus, lookAgain, startDownload, cancelDownload, remove, showFolder };
}
