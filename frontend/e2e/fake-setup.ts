// The native side of the setup assistant for the browser tests: permissions, engine readiness, the
// dictation toggle and the window operations, each answer scripted by the test.
import type { FakeNative, Json } from "./fake-native";

export interface SetupNative {
  microphone: string;
  accessibility: string;
  /** What `request_microphone` and `request_accessibility` answer. */
  afterRequest: { microphone: string; accessibility: string };
  modelReady: boolean;
}

export function installSetupNative(native: FakeNative, initial: Partial<SetupNative> = {}): SetupNative {
  const state: SetupNative = {
    microphone: "notDetermined",
    accessibility: "notDetermined",
    afterRequest: { microphone: "granted", accessibility: "granted" },
    modelReady: false,
    ...initial,
  };
  const answers: Record<string, () => Json> = {
    microphone_status: () => state.microphone,
    accessibility_status: () => state.accessibility,
    request_microphone: () => (state.microphone = state.afterRequest.microphone),
    request_accessibility: () => (state.accessibility = state.afterRequest.accessibility),
    engine_status: () => ({ modelId: null, modelReady: state.modelReady, recognizerLoaded: false, recording: false }),
    toggle_dictation: () => null,
    open_settings_window: () => null,
  };
  for (const [cmd, answer] of Object.entries(answers)) native.handlers.set(cmd, answer);
  // The application restarts instead of answering.
  native.handlers.set("restart_kestro", () => new Promise<Json>(() => {}));
  return state;
}

/** The names of the calls made so far, in order. */
export const callNames = (native: FakeNative) => native.calls.map((call) => call.name);
