// The settings sync: the one way in which pages follow the current settings. It subscribes to
// `settings-changed` first and reads `get_settings` only while no change has arrived, so a change that
// overtakes the initial read wins over the older answer.
import { getBridge, isNativePresent, type Unsubscribe } from "./bridge";
import { getSettings, type Settings, type SettingsChanged } from "./settings";

export type SnapshotSource = "initial" | "change";
export type SyncPhase = "subscribe" | "load";

export interface SettingsSyncCallbacks {
  onSnapshot: (settings: Settings, source: SnapshotSource) => void;
  onError?: (error: unknown, phase: SyncPhase) => void;
}

export interface SettingsSyncOptions extends SettingsSyncCallbacks {
  enabled?: boolean;
  includeOwn?: boolean;
}

/**
 * Starts one sync and returns the function that ends it. `callbacks` is read at every delivery, so
 * the caller can swap them without subscribing again.
 */
export function startSettingsSync(includeOwn: boolean, callbacks: () => SettingsSyncCallbacks): () => void {
  let active = true;
  let changeDelivered = false;
  let unsubscribe: Unsubscribe | undefined;

  const subscribe = async () => {
    if (!isNativePresent()) return;
    const bridge = getBridge();
    const ownLabel = bridge.currentWindowLabel();
    const stop = await bridge.listen<SettingsChanged>("settings-changed", ({ payload }) => {
      if (!active) return;
      if (!includeOwn && payload?.origin === ownLabel) return;
      changeDelivered = true;
      callbacks().onSnapshot(payload?.settings, "change");
    });
    if (active) unsubscribe = stop;
    else stop();
  };

  const run = async () => {
    try {
      await subscribe();
    } catch (error) {
      if (active) callbacks().onError?.(error, "subscribe");
    }
    if (!active || changeDelivered) return;
    let initial: Settings;
    try {
      initial = await getSettings();
    } catch (error) {
      // A change that arrived meanwhile already gave the page newer settings than a failed read.
      if (active && !changeDelivered) callbacks().onError?.(error, "load");
      return;
    }
    if (active && !changeDelivered) callbacks().onSnapshot(initial, "initial");
  };

  void run();
  return () => {
    active = false;
    unsubscribe?.();
    unsubscribe = undefined;
  };
}
