// The input devices of the dictation tab: read at once and every 30 s while the tab shows, never two
// reads at a time (also when the tab shows again while an older read runs: that read's answer then
// counts); answers that arrive while the tab is not shown are dropped, and the last list stays.
import { useEffect, useRef, useState, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
import { getBridge } from "../core/bridge";
import type { DeviceList, InputDevice } from "./input-devices";

export const DEVICE_POLL_MS = 30_000;

export interface DeviceStore {
  list: DeviceList;
  setList: Dispatch<SetStateAction<DeviceList>>;
  reading: MutableRefObject<boolean>;
  /** How many pollers are mounted: answers count only while the tab shows. */
  shown: MutableRefObject<number>;
}

/** The page's device state; it outlives the tab. */
export function useDeviceStore(): DeviceStore {
  const [list, setList] = useState<DeviceList>({ status: "checking", devices: [] });
  const reading = useRef(false);
  const shown = useRef(0);
  return { list, setList, reading, shown };
}

/** Polls while the component that calls it (the dictation tab) is shown. */
export function useDevicePolling({ setList, reading, shown }: DeviceStore): void {
  useEffect(() => {
    shown.current += 1;
    const active = () => shown.current > 0;
    const read = () => {
      if (reading.current) return;
      reading.current = true;
      setList((list) => ({ ...list, status: "checking" }));
      getBridge()
        .invoke<InputDevice[]>("list_input_devices")
        .then(
          (devices) => {
            if (active()) setList({ status: "ready", devices: Array.isArray(devices) ? devices : [] });
          },
          () => {
            if (active()) setList((list) => ({ ...list, status: "unavailable" }));
          },
        )
        .finally(() => {
          reading.current = false;
        });
    };
    read();
    const timer = window.setInterval(read, DEVICE_POLL_MS);
    return () => {
      shown.current -= 1;
      window.clearInterval(timer);
    };
  }, [setList, reading, shown]);
}
