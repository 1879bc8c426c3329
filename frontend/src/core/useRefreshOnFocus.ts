// Runs a check at once, again whenever the window gains focus (the page's focus event, the document
// becoming visible, the shell reporting the window focused), and every `intervalMs` while `poll` holds.
// Used by the permission checks, whose state the user changes in another application.
import { useEffect, useLayoutEffect, useRef } from "react";
import { getBridge, isNativePresent } from "./bridge";

export const REFRESH_POLL_MS = 1_000;

export interface RefreshOnFocusOptions {
  /** Polling runs while this holds. */
  poll: boolean;
  /** Nothing runs while this is false (default true). */
  enabled?: boolean;
  intervalMs?: number;
}

export function useRefreshOnFocus(check: () => void, options: RefreshOnFocusOptions): void {
  const { poll, enabled = true, intervalMs = REFRESH_POLL_MS } = options;
  const latest = useRef(check);
  useLayoutEffect(() => {
    latest.current = check;
  });

  useEffect(() => {
    if (!enabled) return undefined;
    let active = true;
    let unsubscribe: (() => void) | undefined;
    const run = () => {
      if (active) latest.current();
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible") run();
    };
    run();
    window.addEventListener("focus", run);
    document.addEventListener("visibilitychange", onVisibility);
    if (isNativePresent()) {
      getBridge()
        .onCurrentWindowFocusChanged((focused) => {
          if (focused) run();
        })
        .then(
          (stop) => {
            if (active) unsubscribe = stop;
            else stop();
          },
          (error: unknown) => console.error("Failed to subscribe to window focus changes:", error),
        );
    }
    return () => {
      active = false;
      window.removeEventListener("focus", run);
      document.removeEventListener("visibilitychange", onVisibility);
      unsubscribe?.();
    };
  }, [enabled]);

  useEffect(() => {
    if (!enabled || !poll) return undefined;
    const timer = window.setInterval(() => latest.current(), intervalMs);
    return () => window.clearInterval(timer);
  }, [enabled, poll, intervalMs]);
}
