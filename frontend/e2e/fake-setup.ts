// What the setup assistant needs of the fake shell beyond the settings window's: engine readiness,
// permission requests that change the answer, downloads whose events the test plays, the dictation
// toggle and the restart.
import catalogue from "../src/controls/model-catalogue.json";
import type { FakeNative, Json } from "./fake-native";

const SMART_TURN = catalogue.smartTurn;

export class SetupFake {
  /** What `request_microphone` and `request_accessibility` leave granted or not. */
  afterRequest = { microphone: "granted", accessibility: "granted" };
  /** Whether a dictation runs, as `engine_status` reports it. */
  recording = false;
  private readonly downloads = new Map<string, () => void>();

  constructor(readonly native: FakeNative) {
    native.permissions = { microphone: "notDetermined", accessibility: "notDetermined" };
    const answers: Record<string, (args: { [key: string]: Json }) => Json | Promise<Json>> = {
      request_microphone: () => (native.permissions.microphone = this.afterRequest.microphone),
      request_accessibility: () => (native.permissions.accessibility = this.afterRequest.accessibility),
      engine_status: () => this.engineStatus(),
      download_model: (args) => this.waitForDownload(String(args.modelId ?? catalogue.speechModels[0]!.id)),
      download_smart_turn_model: () => this.waitForDownload(SMART_TURN.id),
      toggle_dictation: () => null,
      open_settings_window: () => null,
      // The application restarts instead of answering.
      restart_kestro: () => new Promise<Json>(() => {}),
    };
    for (const [cmd, answer] of Object.entries(answers)) native.overrides.set(cmd, answer);
  }

  private engineStatus(): Json {
    const stored = (this.native.settings as { dictation?: { activeModelId?: unknown } }).dictation?.activeModelId;
    const id = typeof stored === "string" ? stored : catalogue.speechModels[0]!.id;
    return { modelId: id, modelReady: this.native.installedModels.has(id), recognizerLoaded: false, recording: this.recording };
  }

  /** The command answers once its download has ended. */
  private waitForDownload(modelId: string): Promise<Json> {
    return new Promise<Json>((resolve) => this.downloads.set(modelId, () => resolve(null)));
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
    if (smartTurn) this.native.smartTurnState = "installed";
    else this.native.installedModels.add(modelId);
    const finish = this.downloads.get(modelId);
    this.downloads.delete(modelId);
    await this.native.emit(`${prefix}state`, { ...kind, modelId, phase: "done", message: null });
    finish?.();
  }
}
