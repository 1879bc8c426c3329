// The native side of the setup assistant for the browser tests: permissions, engine readiness, the
// speech and Smart Turn models with downloads whose events the test plays, the shortcut commands, the
// dictation toggle and the window operations.
import catalogue from "../src/controls/model-catalogue.json";
import type { FakeNative, Json } from "./fake-native";

export interface SetupNative {
  microphone: string;
  accessibility: string;
  /** What `request_microphone` and `request_accessibility` answer. */
  afterRequest: { microphone: string; accessibility: string };
  installed: Set<string>;
  smartTurnInstalled: boolean;
  /** The accelerator the system holds. */
  shortcut: string | null;
}

const SMART_TURN = catalogue.smartTurn;

interface PendingDownload {
  finish: () => void;
}

export class SetupFake {
  readonly state: SetupNative;
  private readonly downloads = new Map<string, PendingDownload>();

  constructor(
    readonly native: FakeNative,
    initial: Partial<SetupNative> = {},
  ) {
    this.state = {
      microphone: "notDetermined",
      accessibility: "notDetermined",
      afterRequest: { microphone: "granted", accessibility: "granted" },
      installed: new Set(),
      smartTurnInstalled: false,
      shortcut: "Alt+Space",
      ...initial,
    };
    const state = this.state;
    const answers: Record<string, (args: { [key: string]: Json }) => Json | Promise<Json>> = {
      microphone_status: () => state.microphone,
      accessibility_status: () => state.accessibility,
      request_microphone: () => (state.microphone = state.afterRequest.microphone),
      request_accessibility: () => (state.accessibility = state.afterRequest.accessibility),
      engine_status: () => this.engineStatus(),
      model_status: () => this.modelStatus(),
      download_model: (args) => this.waitForDownload(String(args.modelId ?? catalogue.speechModels[0]!.id)),
      cancel_model_download: () => null,
      smart_turn_model_status: () => this.smartTurnStatus(),
      download_smart_turn_model: () => this.waitForDownload(SMART_TURN.id),
      cancel_smart_turn_model_download: () => null,
      suspend_shortcut_recording: () => null,
      restore_shortcut_recording: () => null,
      set_shortcut: (args) => {
        state.shortcut = String(args.accelerator);
        return null;
      },
      toggle_dictation: () => null,
      open_settings_window: () => null,
      // The application restarts instead of answering.
      restart_kestro: () => new Promise<Json>(() => {}),
    };
    for (const [cmd, answer] of Object.entries(answers)) native.handlers.set(cmd, answer);
  }

  private activeModelId(): string | undefined {
    const id = (this.native.settings as { dictation?: { activeModelId?: string } }).dictation?.activeModelId;
    return typeof id === "string" ? id : undefined;
  }

  private engineStatus(): Json {
    const id = this.activeModelId() ?? catalogue.speechModels[0]!.id;
    return { modelId: id, modelReady: this.state.installed.has(id), recognizerLoaded: false, recording: false };
  }

  private modelStatus(): Json {
    const downloading = [...this.downloads.keys()].some((id) => id !== SMART_TURN.id);
    const models = catalogue.speechModels.map((model, index) => {
      const present = this.state.installed.has(model.id);
      return {
        id: model.id,
        name: model.name,
        modelType: model.modelType,
        format: model.format,
        state: present ? "present" : this.downloads.has(model.id) ? "downloading" : "absent",
        totalSize: model.totalSize,
        languages: model.languages,
        primary: index === 0,
        canDownload: !present && !downloading,
        canRetry: false,
      };
    });
    const primary = models[0]!;
    return { state: primary.state === "present" ? "present" : "absent", id: primary.id, totalSize: primary.totalSize, modelsRoot: "/fake/models", models };
  }

  private smartTurnStatus(): Json {
    const installed = this.state.smartTurnInstalled;
    return {
      kind: "smartTurn",
      modelId: SMART_TURN.id,
      state: installed ? "installed" : this.downloads.has(SMART_TURN.id) ? "downloading" : "available",
      bytesPresent: installed ? SMART_TURN.totalSize : 0,
      totalSize: SMART_TURN.totalSize,
      canDownload: !installed && !this.downloads.has(SMART_TURN.id),
      canRetry: false,
    };
  }

  /** The command answers once its download has ended. */
  private waitForDownload(modelId: string): Promise<Json> {
    return new Promise<Json>((resolve) => this.downloads.set(modelId, { finish: () => resolve(null) }));
  }

  /** Drops the downloads that were asked for and never played (their commands stay unanswered). */
  forgetDownloads(): void {
    this.downloads.clear();
  }

  /** Whether a page has asked for this model's download. */
  requested(modelId: string): boolean {
    return this.downloads.has(modelId);
  }

  /** Plays a whole download of a started model: connecting, progress in steps, verifying, done. */
  async playDownload(modelId: string, steps = 4): Promise<void> {
    const smartTurn = modelId === SMART_TURN.id;
    const prefix = smartTurn ? "smart-turn-model-download://" : "model-download://";
    const kind: { [key: string]: Json } = smartTurn ? { kind: "smartTurn" } : {};
    const total = smartTurn ? SMART_TURN.totalSize : catalogue.speechModels.find((model) => model.id === modelId)!.totalSize;
    await this.native.emit(`${prefix}state`, { ...kind, modelId, phase: "connecting", message: null });
    for (let step = 1; step <= steps; step += 1) {
      await this.native.emit(`${prefix}progress`, {
        ...kind,
        modelId,
        bytesDownloaded: Math.round((total * step) / steps),
        totalBytes: total,
        currentFileRole: "model",
        currentFileIndex: 0,
        fileCount: 1,
      });
    }
    await this.native.emit(`${prefix}state`, { ...kind, modelId, phase: "verifying", message: "model" });
    if (smartTurn) this.state.smartTurnInstalled = true;
    else this.state.installed.add(modelId);
    const pending = this.downloads.get(modelId);
    this.downloads.delete(modelId);
    await this.native.emit(`${prefix}state`, { ...kind, modelId, phase: "done", message: null });
    pending?.finish();
  }
}

export function installSetupNative(native: FakeNative, initial: Partial<SetupNative> = {}): SetupNative {
  return new SetupFake(native, initial).state;
}
