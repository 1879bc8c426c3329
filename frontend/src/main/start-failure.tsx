// A dictation that failed, as the main window tells it: the engine's report of a failed start or segment
// (`engine://state` with the phase "error"), whoever started the dictation, or the refusal of a start that
// this page asked for and that no report explains. It goes once a dictation records again or the user
// starts one. One per assistant; its screens show it where the user looks.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import { useNativeEvents } from "../core/useNativeEvents";
import type { TextKey } from "../i18n/en-US";
import { useI18n } from "../i18n/I18nProvider";

export interface StartFailure {
  /** The engine's kind code ("model", "mic", ...); none for a refusal without a report. */
  kind: string | null;
  message: string;
}

const KIND_TEXTS: Readonly<Record<string, TextKey>> = {
  model: "onboarding.allSet.error.model",
  mic: "onboarding.allSet.error.mic",
  ax: "onboarding.allSet.error.ax",
  "secure-input": "onboarding.allSet.error.secureInput",
  empty: "onboarding.allSet.error.empty",
  decode: "onboarding.allSet.error.decode",
};

/**
 * Kinds whose sentence says all that the engine's words do. The engine tells a microphone it cannot use
 * in one fixed English sentence (the microphone is never refused on this desktop, so there is no other),
 * which the kind's sentence says in the interface language: side by side they would say it twice.
 */
const KINDS_TOLD_WHOLE: ReadonlySet<string> = new Set(["mic"]);

/** The engine's words shown after the kind's sentence; none where that sentence says it all. */
function failureDetail(failure: StartFailure): string {
  return failure.kind !== null && KINDS_TOLD_WHOLE.has(failure.kind) ? "" : failure.message;
}

/** The sentence for a failure of this kind; an unknown kind, or none, reads as a start that failed. */
export function failureTextKey(kind: string | null): TextKey {
  return (kind !== null && KIND_TEXTS[kind]) || "onboarding.allSet.error.generic";
}

/** What an `engine://state` payload means for the failure shown: a new one, none any more, or no change. */
export function failureAfter(payload: unknown): StartFailure | null | undefined {
  if (typeof payload !== "object" || payload === null) return undefined;
  const { phase, kind, message } = payload as { phase?: unknown; kind?: unknown; message?: unknown };
  if (phase === "recording") return null;
  if (phase !== "error") return undefined;
  return { kind: typeof kind === "string" ? kind : null, message: typeof message === "string" ? message : "" };
}

interface StartFailureApi {
  failure: StartFailure | null;
  /** A start this page asked for was refused with `message`: shown unless a report came first. */
  refused(message: string): void;
  clear(): void;
}

const StartFailureContext = createContext<StartFailureApi>({ failure: null, refused: () => {}, clear: () => {} });

export function StartFailureProvider({ children }: { children: ReactNode }) {
  const [failure, setFailure] = useState<StartFailure | null>(null);
  useNativeEvents({
    "engine://state": (payload) => {
      const after = failureAfter(payload);
      if (after !== undefined) setFailure(after);
    },
  });
  const refused = useCallback((message: string) => setFailure((shown) => shown ?? { kind: null, message }), []);
  const clear = useCallback(() => setFailure(null), []);
  const api = useMemo(() => ({ failure, refused, clear }), [failure, refused, clear]);
  return <StartFailureContext.Provider value={api}>{children}</StartFailureContext.Provider>;
}

export function useStartFailure(): StartFailureApi {
  return useContext(StartFailureContext);
}

/** The failure as an alert: its sentence in the interface language, then the engine's own words (where they add to it). */
export function StartFailureLine({ className }: { className: string }) {
  const { t } = useI18n();
  const { failure } = useStartFailure();
  if (!failure) return null;
  const detail = failureDetail(failure);
  return (
    <p className={`recorder-error start-failure ${className}`} role="alert" data-failure-kind={failure.kind ?? "refused"}>
      {t(failureTextKey(failure.kind))}
      {detail ? (
        <>
          {" "}
          <span className="start-failure-detail" dir="auto">
            {detail}
          </span>
        </>
      ) : null}
    </p>
  );
}
