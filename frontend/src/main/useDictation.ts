// Whether a dictation runs, whoever started it (the shortcut, the tray's menu, this page): asked
// (`engine_status`) once, then followed through `engine://state`. A report of an error says nothing of it (a
// failed segment leaves the dictation running, a failed start never ran one), so it is asked again then. An
// answer that comes after an event is older than it and dropped; a failed one leaves the state as it is.
import { useCallback, useEffect, useRef, useState } from "react";
import { getBridge, isNativePresent } from "../core/bridge";
import { useMounted } from "../core/useMounted";
import { useNativeEvents } from "../core/useNativeEvents";

/** "stopping" from the stop's first report until it has ended. */
export type DictationState = "idle" | "running" | "stopping";

/** The state an `engine://state` payload leaves; none for a payload that tells nothing, an error's included. */
export function dictationAfter(payload: unknown): DictationState | undefined {
  const phase = typeof payload === "object" && payload !== null ? (payload as { phase?: unknown }).phase : undefined;
  switch (phase) {
    case "recording":
    case "processing":
      return "running";
    case "transcribing":
      return "stopping";
    case "done":
      return "idle";
    default:
      return undefined;
  }
}

export function useDictation(): DictationState {
  const [state, setState] = useState<DictationState>("idle");
  const mounted = useMounted();
  const events = useRef(0);
  const ask = useCallback(() => {
    if (!isNativePresent()) return;
    const eventsBefore = events.current;
    getBridge()
      .invoke<{ recording?: unknown }>("engine_status")
      .then(
        (status) => {
          if (mounted() && events.current === eventsBefore) setState(status?.recording === true ? "running" : "idle");
        },
        () => {},
      );
  }, [mounted]);
  useNativeEvents({
    "engine://state": (payload) => {
      events.current += 1;
      const after = dictationAfter(payload);
      if (after === undefined) ask();
      else setState(after);
    },
  });
  useEffect(ask, [ask]);
  return state;
}
