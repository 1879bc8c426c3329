import { useEffect, useLayoutEffect, useRef } from "react";
import { getBridge, isNativePresent, type EventRecord } from "./bridge";

function reportListenFailure(event: string, error: unknown): void {
  console.error(`Failed to listen for ${event}:`, error);
}

/**
 * Subscribes to a native event until the returned function is called; a subscription that completes
 * after that is ended at once, and no event reaches the handler once it was called.
 */
export function subscribeNativeEvent<T>(
  event: string,
  handler: (payload: T) => void,
  onError: (error: unknown) => void = (error) => reportListenFailure(event, error),
): () => void {
  let active = true;
  let unsubscribe: (() => void) | undefined;
  getBridge()
    .listen<T>(event, (record: EventRecord<T>) => {
      if (active) handler(record.payload);
    })
    .then(
      (stop) => {
        if (active) unsubscribe = stop;
        else stop();
      },
      (error: unknown) => {
        if (active) onError(error);
      },
    );
  return () => {
    active = false;
    unsubscribe?.();
  };
}

/** Follows a native event while mounted (and only inside the shell); the latest handler is always used. */
export function useNativeEvent<T>(event: string, handler: (payload: T) => void, onError?: (error: unknown) => void): void {
  const latest = useRef({ handler, onError });
  useLayoutEffect(() => {
    latest.current = { handler, onError };
  });
  useEffect(() => {
    if (!isNativePresent()) return undefined;
    return subscribeNativeEvent<T>(
      event,
      (payload) => latest.current.handler(payload),
      (error) => (latest.current.onError ?? ((e) => reportListenFailure(event, e)))(error),
    );
  }, [event]);
}
