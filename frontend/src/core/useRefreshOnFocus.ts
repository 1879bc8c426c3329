import { useEffect, useLayoutEffect, useRef } from "react";
import { getBridge, isNativePresent } from "./bridge";

export const REFRESH_POLL_MS = 1000;

/**
 * Runs `check` at once, again whenever the window gains focus (the page's focus event, the document
 * becoming visible, the shell reporting the window focused), and every second while `poll` holds.
 * The latest `check` is always the one run.
 */
export function useRefreshOnFocus(check: () => void, poll: boolean): void {
  const latest = useRef(check);
  useLayoutEffect(() => {
    latest.current = check;
  });

  useEffect(() => {
    let active = true;
    let stopNative: (() => void) | undefined;
    const run = () => {
      if (active) latest.current();
    };
    const visibility = () => {
      if (document.visibilityState === "visible") run();
    };
    run();
    window.addEventListener("focus", run);
    document.addEventListener("visibilitychange", visibility);
    if (isNativePresent()) {
      getBridge()
        .onCurrentWindowFocusChanged((focused) => {
          if (focused) run();
        })
        .then(
          (stop) => {
            if (active) stopNative = stop;
            else stop();
          },
          (error: unknown) => console.error("Failed to subscribe to window focus changes:", error),
        );
    }
    return () => {
      active = false;
      window.removeEventListener("focus", run);
      document.removeEventListener("visibilitychange", visibility);
      stopNative?.();
    };
  }, []);

  useEffect(() => {
    if (!poll) return undefined;
    const timer = setInterval(() => latest.current(), REFRESH_POLL_MS);
    return () => clearInterval(timer);
  }, [poll]);
}
