// Listens to native events while a component is mounted (and `enabled`). The latest handlers are
// always called; a subscription that completes after the component went away is ended at once.
import { useEffect, useLayoutEffect, useRef } from "react";
import { getBridge, isNativePresent, type Unsubscribe } from "./bridge";

export type EventHandlers = Readonly<Record<string, (payload: unknown) => void>>;

export function useNativeEvents(handlers: EventHandlers, enabled = true, onSubscribed?: () => void): void {
  const latest = useRef(handlers);
  const subscribed = useRef(onSubscribed);
  useLayoutEffect(() => {
    latest.current = handlers;
    subscribed.current = onSubscribed;
  });
  const names = Object.keys(handlers).join("\n");

  useEffect(() => {
    if (!enabled) return undefined;
    let active = true;
    const stops: Unsubscribe[] = [];
    const subscribe = async () => {
      if (!isNativePresent()) return;
      const bridge = getBridge();
      await Promise.all(
        names.split("\n").map(async (name) => {
          try {
            const stop = await bridge.listen(name, ({ payload }) => {
              if (active) latest.current[name]?.(payload);
            });
            if (active) stops.push(stop);
            else stop();
          } catch (error) {
            console.error(`Failed to listen for ${name}:`, error);
          }
        }),
      );
    };
    void subscribe().then(() => {
      if (active) subscribed.current?.();
    });
    return () => {
      active = false;
      for (const stop of stops.splice(0)) stop();
    };
  }, [enabled, names]);
}
