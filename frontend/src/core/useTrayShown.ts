// Whether a tray host shows the application's icon now: asked once (`tray_state`), then followed through
// `tray://state`. An answer that comes after an event is older than it and dropped. False until known and
// when the question fails: the main window, which the window list leads back to, is then the way back.
import { useEffect, useRef, useState } from "react";
import { getBridge, isNativePresent } from "./bridge";
import { useMounted } from "./useMounted";
import { useNativeEvents } from "./useNativeEvents";

/** `{"shown": true}` (the command's answer and the event's payload) is shown; anything else is not. */
export function trayShown(record: unknown): boolean {
  return typeof record === "object" && record !== null && (record as { shown?: unknown }).shown === true;
}

export function useTrayShown(): boolean {
  const [shown, setShown] = useState(false);
  const mounted = useMounted();
  const events = useRef(0);
  useNativeEvents({
    "tray://state": (payload) => {
      events.current += 1;
      setShown(trayShown(payload));
    },
  });
  useEffect(() => {
    if (!isNativePresent()) return;
    const eventsBefore = events.current;
    getBridge()
      .invoke("tray_state")
      .then(
        (answer) => {
          if (mounted() && events.current === eventsBefore) setShown(trayShown(answer));
        },
        () => {},
      );
  }, [mounted]);
  return shown;
}
