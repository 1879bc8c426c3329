import { describe, expect, it } from "vitest";
import { RateMeter } from "./rate-meter";
import { initialSmartTurn, reduceSmartTurn, type SmartTurnInput, type SmartTurnState } from "./smart-turn-download";
import { initialSpeechDownload, reduceSpeechDownload, type SpeechDownloadInput, type SpeechDownloadState } from "./speech-download";

const WHISPER = "whisper-large-v3-turbo-int8";

function speech(inputs: SpeechDownloadInput[], from: SpeechDownloadState = initialSpeechDownload(WHISPER, "idle")) {
  return inputs.reduce(reduceSpeechDownload, from);
}

describe("speech download state", () => {
  it.each([
    {
      name: "a status row of an installed model",
      inputs: [{ type: "status", row: { id: WHISPER, state: "present", bytesPresent: 5, totalSize: 1000 } }],
      expected: { modelId: WHISPER, phase: "present", bytesDownloaded: 1000, totalBytes: 1000 },
    },
    {
      name: "a status row of a partial download clears everything else",
      from: { ...initialSpeechDownload(WHISPER), errorKind: "network", errorDetail: "x", currentFileRole: "encoder", ratePerSec: 9 },
      inputs: [{ type: "status", row: { id: WHISPER, state: "failed", bytesPresent: 300, totalSize: 1000 } }],
      expected: { modelId: WHISPER, phase: "idle", bytesDownloaded: 300, totalBytes: 1000 },
    },
    {
      name: "connecting, progress with a rate, verifying, done",
      inputs: [
        { type: "start" },
        { type: "state", payload: { modelId: WHISPER, phase: "connecting" } },
        { type: "progress", payload: { modelId: WHISPER, bytesDownloaded: 400, totalBytes: 1000, currentFileRole: "encoder", ratePerSec: 50 } },
        { type: "state", payload: { modelId: WHISPER, phase: "verifying", message: "decoder" } },
        { type: "state", payload: { modelId: WHISPER, phase: "done" } },
      ],
      expected: { phase: "done", bytesDownloaded: 1000, totalBytes: 1000, currentFileRole: "decoder", ratePerSec: 50 },
    },
    {
      name: "done with a total of 0 keeps the bytes",
      inputs: [
        { type: "progress", payload: { modelId: WHISPER, bytesDownloaded: 400, totalBytes: 0 } },
        { type: "state", payload: { modelId: WHISPER, phase: "done" } },
      ],
      expected: { phase: "done", bytesDownloaded: 400, totalBytes: 0 },
    },
    {
      name: "progress with a total of 0 keeps the known total",
      inputs: [
        { type: "progress", payload: { modelId: WHISPER, bytesDownloaded: 100, totalBytes: 1000 } },
        { type: "progress", payload: { modelId: WHISPER, bytesDownloaded: 200, totalBytes: 0 } },
      ],
      expected: { phase: "downloading", bytesDownloaded: 200, totalBytes: 1000 },
    },
    {
      name: "late progress never leaves done",
      inputs: [
        { type: "state", payload: { modelId: WHISPER, phase: "done" } },
        { type: "progress", payload: { modelId: WHISPER, bytesDownloaded: 10, totalBytes: 1000 } },
      ],
      expected: { phase: "done", bytesDownloaded: 10, totalBytes: 1000 },
    },
    {
      name: "late progress never leaves present",
      inputs: [
        { type: "status", row: { id: WHISPER, state: "present", totalSize: 1000 } },
        { type: "progress", payload: { modelId: WHISPER, bytesDownloaded: 10, totalBytes: 1000 } },
      ],
      expected: { phase: "present" },
    },
    {
      name: "a downloading state without a message keeps the file role",
      inputs: [
        { type: "progress", payload: { modelId: WHISPER, bytesDownloaded: 1, totalBytes: 9, currentFileRole: "tokens" } },
        { type: "state", payload: { modelId: WHISPER, phase: "downloading", message: null } },
      ],
      expected: { phase: "downloading", currentFileRole: "tokens" },
    },
    {
      name: "an error, then a start clears the error",
      inputs: [
        { type: "error", payload: { modelId: WHISPER, kind: "sha256", fileRole: "encoder", detail: "digest mismatch" } },
      ],
      expected: { phase: "error", errorKind: "sha256", errorDetail: "digest mismatch" },
    },
    {
      name: "a cancellation error",
      inputs: [{ type: "error", payload: { modelId: WHISPER, kind: "cancelled", detail: "cancelled by user" } }],
      expected: { phase: "cancelled", errorKind: "cancelled" },
    },
    {
      name: "a start while in progress changes nothing",
      inputs: [
        { type: "progress", payload: { modelId: WHISPER, bytesDownloaded: 100, totalBytes: 1000 } },
        { type: "start" },
      ],
      expected: { phase: "downloading", bytesDownloaded: 100 },
    },
    {
      name: "a state event names its model",
      inputs: [{ type: "state", payload: { modelId: "parakeet-tdt-1.1b-int8", phase: "connecting" } }],
      expected: { modelId: "parakeet-tdt-1.1b-int8", phase: "connecting" },
    },
  ] as { name: string; from?: SpeechDownloadState; inputs: SpeechDownloadInput[]; expected: Partial<SpeechDownloadState> }[])(
    "$name",
    ({ from, inputs, expected }) => {
      const state = speech(inputs, from);
      expect(state).toMatchObject(expected);
      if (inputs.length === 1 && inputs[0]!.type === "status") {
        expect(Object.keys(state).sort()).toEqual(["bytesDownloaded", "modelId", "phase", "totalBytes"]);
      }
    },
  );

  it("a start after an error clears the error fields", () => {
    const failed = speech([{ type: "error", payload: { modelId: WHISPER, kind: "network", detail: "offline" } }]);
    const restarted = reduceSpeechDownload(failed, { type: "start" });
    expect(restarted.phase).toBe("connecting");
    expect(restarted).not.toHaveProperty("errorKind");
    expect(restarted).not.toHaveProperty("errorDetail");
  });
});

const ST = "smart-turn-v3.2-cpu";

function smartTurn(inputs: SmartTurnInput[], from: SmartTurnState = initialSmartTurn()) {
  return inputs.reduce(reduceSmartTurn, from);
}

const AVAILABLE: SmartTurnInput = {
  type: "status",
  status: { kind: "smartTurn", modelId: ST, state: "available", totalSize: 8_679_182, canDownload: true, canRetry: false },
};

describe("Smart Turn state", () => {
  it.each([
    { name: "the status", inputs: [AVAILABLE], expected: { availability: "available", canDownload: true, totalBytes: 8_679_182, bytesDownloaded: 0 } },
    {
      name: "a download to the end",
      inputs: [
        AVAILABLE,
        { type: "start" },
        { type: "state", payload: { kind: "smartTurn", modelId: ST, phase: "downloading", message: "model" } },
        { type: "progress", payload: { kind: "smartTurn", modelId: ST, bytesDownloaded: 4_000_000, totalBytes: 0 } },
        { type: "state", payload: { kind: "smartTurn", modelId: ST, phase: "verifying" } },
        { type: "state", payload: { kind: "smartTurn", modelId: ST, phase: "done" } },
      ],
      expected: { availability: "installed", bytesDownloaded: 8_679_182, totalBytes: 8_679_182, canDownload: false, canRetry: false },
    },
    {
      name: "an event of another kind is ignored",
      inputs: [AVAILABLE, { type: "state", payload: { modelId: ST, phase: "done" } }],
      expected: { availability: "available" },
    },
    {
      name: "an event of another model is ignored",
      inputs: [AVAILABLE, { type: "progress", payload: { kind: "smartTurn", modelId: "smart-turn-v4", bytesDownloaded: 5, totalBytes: 9 } }],
      expected: { availability: "available", bytesDownloaded: 0 },
    },
    {
      name: "a failed phase keeps the old detail without a message",
      inputs: [
        AVAILABLE,
        { type: "error", payload: { kind: "smartTurn", modelId: ST, errorKind: "network", detail: "offline" } },
        { type: "state", payload: { kind: "smartTurn", modelId: ST, phase: "failed" } },
      ],
      expected: { availability: "failed", canDownload: false, canRetry: true, errorKind: "failed", errorDetail: "offline" },
    },
    {
      name: "a cancelled phase with a message",
      inputs: [AVAILABLE, { type: "state", payload: { kind: "smartTurn", modelId: ST, phase: "cancelled", message: "stopped" } }],
      expected: { availability: "failed", errorKind: "cancelled", errorDetail: "stopped", canRetry: true },
    },
    {
      name: "progress never leaves installed",
      inputs: [
        { type: "status", status: { kind: "smartTurn", modelId: ST, state: "installed", canDownload: false, canRetry: false } },
        { type: "progress", payload: { kind: "smartTurn", modelId: ST, bytesDownloaded: 5, totalBytes: 9 } },
      ],
      expected: { availability: "installed" },
    },
    {
      name: "done with a total of 0 keeps the bytes",
      inputs: [
        { type: "progress", payload: { kind: "smartTurn", modelId: ST, bytesDownloaded: 5, totalBytes: 0 } },
        { type: "state", payload: { kind: "smartTurn", modelId: ST, phase: "done" } },
      ],
      expected: { availability: "installed", bytesDownloaded: 5, totalBytes: 0 },
    },
    {
      name: "a start while downloading changes nothing",
      inputs: [{ type: "progress", payload: { kind: "smartTurn", modelId: ST, bytesDownloaded: 5, totalBytes: 9 } }, { type: "start" }],
      expected: { availability: "downloading" },
    },
  ] as { name: string; inputs: SmartTurnInput[]; expected: Partial<SmartTurnState> }[])("$name", ({ inputs, expected }) => {
    expect(smartTurn(inputs)).toMatchObject(expected);
  });

  // The kind the download reported for its failure, which the page's own readings leave as it is.
  it.each([
    {
      name: "an error event, then the failed phase and the page's failed command",
      inputs: [
        AVAILABLE,
        { type: "error", payload: { kind: "smartTurn", modelId: ST, errorKind: "network", detail: "offline" } },
        { type: "state", payload: { kind: "smartTurn", modelId: ST, phase: "failed", message: "offline" } },
        { type: "commandFailed", errorKind: "network", detailKey: "onboarding.smartTurn.status.failed" },
      ],
      failureKind: "network",
    },
    {
      name: "a failed status",
      inputs: [{ type: "status", status: { kind: "smartTurn", modelId: ST, state: "failed", canDownload: false, canRetry: true, errorKind: "sha256", errorDetail: "sha256 mismatch for onnx" } }, { type: "commandFailed", errorKind: "network", detailKey: "onboarding.smartTurn.status.failed" }],
      failureKind: "sha256",
    },
    { name: "only a failed command", inputs: [AVAILABLE, { type: "commandFailed", errorKind: "network", detailKey: "onboarding.smartTurn.status.failed" }], failureKind: undefined },
    {
      name: "a new start",
      inputs: [AVAILABLE, { type: "error", payload: { kind: "smartTurn", modelId: ST, errorKind: "network", detail: "offline" } }, { type: "start" }],
      failureKind: undefined,
    },
  ] as { name: string; inputs: SmartTurnInput[]; failureKind?: string }[])("the failure's own kind after $name", ({ inputs, failureKind }) => {
    expect(smartTurn(inputs).failureKind).toBe(failureKind);
  });

  it("a start after a failure clears the errors and both flags", () => {
    const failed = smartTurn([AVAILABLE, { type: "error", payload: { kind: "smartTurn", modelId: ST, errorKind: "io", detail: "disk" } }]);
    const restarted = reduceSmartTurn(failed, { type: "start" });
    expect(restarted).toMatchObject({ availability: "connecting", canDownload: false, canRetry: false });
    expect(restarted.errorKind).toBeUndefined();
    expect(restarted.errorDetail).toBeUndefined();
  });
});

describe("rate meter", () => {
  it("measures new bytes over the time since the last event, per model", () => {
    let now = 1_000;
    const meter = new RateMeter(() => now);
    const steps = [
      { model: "a", bytes: 100, at: 1_000, rate: undefined },
      { model: "a", bytes: 600, at: 1_500, rate: 1_000 },
      { model: "b", bytes: 50, at: 1_500, rate: undefined },
      { model: "a", bytes: 600, at: 2_000, rate: 1_000 },
      { model: "a", bytes: 700, at: 2_000, rate: 1_000 },
      { model: "a", bytes: 900, at: 2_100, rate: 2_000 },
      { model: "a", bytes: 800, at: 2_200, rate: 2_000 },
    ];
    for (const step of steps) {
      now = step.at;
      expect(meter.measure(step.model, step.bytes), `${step.model} ${step.bytes} at ${step.at}`).toBe(step.rate);
    }
    meter.forget("a");
    now = 3_000;
    expect(meter.measure("a", 2_000)).toBeUndefined();
  });
});
