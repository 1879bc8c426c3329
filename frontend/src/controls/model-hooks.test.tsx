import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Answers } from "../test/answers";
import { flush } from "../test/deferred";
import { resetFakeShell, type FakeBridge } from "../test/fake-bridge";
import { useSmartTurnRow, useSmartTurnState } from "./useSmartTurn";
import { useSpeechModels } from "./useSpeechModels";

vi.mock("../core/bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());

let bridge: FakeBridge;
let answers: Answers;
const WHISPER = "whisper-large-v3-turbo-int8";
const ST = "smart-turn-v3.2-cpu";

const pending = (cmd: string) => answers.pending(cmd);
const answer = (cmd: string, value: unknown, fail = false) => answers.answer(cmd, value, fail);
const subscribe = () => answers.completeListens();

const emit = (event: string, payload: unknown) =>
  act(async () => {
    bridge.emit(event, payload);
    await flush();
  });

beforeEach(() => {
  bridge = resetFakeShell("settings");
  answers = new Answers(bridge);
});
afterEach(cleanup);

describe("the settings page's speech models", () => {
  it("follows each model's events, measures the rate, and reads the status again when a download settles", async () => {
    let now = 0;
    const { result } = renderHook(() => useSpeechModels(() => now));
    await subscribe();
    expect(result.current.snapshot).toEqual({ kind: "checking" });
    await answer("model_status", { state: "absent", id: "p", totalSize: 1, models: [] });
    expect(result.current.snapshot.kind).toBe("ready");

    await emit("model-download://state", { phase: "connecting" });
    expect(result.current.downloads.size).toBe(0);
    await emit("model-download://state", { modelId: WHISPER, phase: "connecting" });
    expect(result.current.downloads.get(WHISPER)?.phase).toBe("connecting");
    await emit("model-download://progress", { modelId: WHISPER, bytesDownloaded: 1_000_000, totalBytes: 9_000_000 });
    now = 500;
    await emit("model-download://progress", { modelId: WHISPER, bytesDownloaded: 3_000_000, totalBytes: 9_000_000 });
    expect(result.current.downloads.get(WHISPER)).toMatchObject({ phase: "downloading", ratePerSec: 4_000_000 });
    expect(pending("model_status")).toHaveLength(0);

    for (const settled of [
      { event: "model-download://state", payload: { modelId: WHISPER, phase: "done" } },
      { event: "model-download://error", payload: { modelId: WHISPER, kind: "io", detail: "disk" } },
      { event: "model-download://state", payload: { modelId: WHISPER, phase: "cancelled" } },
    ]) {
      await emit(settled.event, settled.payload);
      expect(result.current.snapshot).toEqual({ kind: "checking" });
      await answer("model_status", { state: "absent", id: "p", totalSize: 1, models: [] });
    }
  });

  it("a removed model's download state is dropped; a failed removal reads the status again", async () => {
    const printed = vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => useSpeechModels());
    await subscribe();
    await answer("model_status", { state: "absent", id: "p", totalSize: 1, models: [] });
    act(() => result.current.startDownload(WHISPER));
    expect(result.current.downloads.get(WHISPER)?.phase).toBe("connecting");
    expect(pending("download_model")[0]!.args).toEqual({ modelId: WHISPER });
    await answer("download_model", "network: offline", true);
    expect(printed).toHaveBeenCalledWith("Failed to start speech model download:", "network: offline");
    await answer("model_status", { state: "absent", id: "p", totalSize: 1, models: [] });
    // The row changes only through events and the new status.
    expect(result.current.downloads.get(WHISPER)?.phase).toBe("connecting");

    act(() => result.current.remove(WHISPER));
    expect(result.current.snapshot).toEqual({ kind: "checking" });
    await answer("remove_model", { state: "absent", id: "p", totalSize: 1, models: [] });
    expect(result.current.downloads.has(WHISPER)).toBe(false);

    act(() => result.current.remove(WHISPER));
    await answer("remove_model", "remove model: busy", true);
    expect(printed).toHaveBeenCalledWith("Failed to remove speech model:", "remove model: busy");
    expect(pending("model_status")).toHaveLength(1);
  });

  it("a status read that answers after a later one is dropped, its failure too", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => useSpeechModels());
    await subscribe();
    act(() => result.current.lookAgain());
    const [older, newer] = pending("model_status");
    const present = { state: "present", id: "p", totalSize: 1, models: [{ id: "p", state: "present", totalSize: 1 }] };
    await act(async () => {
      newer!.answer.resolve(present);
      await flush();
      older!.answer.reject("late failure");
      await flush();
    });
    expect(result.current.snapshot).toEqual({ kind: "ready", status: present });
  });

  it("a failed status read makes the snapshot unavailable", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = renderHook(() => useSpeechModels());
    await subscribe();
    await answer("model_status", "manifest contains no models", true);
    expect(result.current.snapshot).toEqual({ kind: "unavailable" });
  });
});

describe("the Smart Turn row's state", () => {
  function renderRow(language = "en") {
    return renderHook(() => {
      const store = useSmartTurnState();
      return { store, actions: useSmartTurnRow(store, language) };
    });
  }
  const AVAILABLE = { kind: "smartTurn", modelId: ST, state: "available", totalSize: 8_679_182, canDownload: true, canRetry: false };

  it("reads the status after subscribing, and a failed read is unavailable", async () => {
    const { result } = renderRow();
    expect(pending("smart_turn_model_status")).toHaveLength(0);
    await subscribe();
    await answer("smart_turn_model_status", "catalogue broken", true);
    expect(result.current.store.state).toMatchObject({ availability: "unavailable", canDownload: false, canRetry: false });
  });

  it.each([
    { command: "download_smart_turn_model", act: "start", kind: "network" },
    { command: "cancel_smart_turn_model_download", act: "cancel", kind: "cancelled" },
  ] as const)("a failed $act becomes the failed state", async ({ command, act: action, kind }) => {
    const { result } = renderRow();
    await subscribe();
    await answer("smart_turn_model_status", AVAILABLE);
    act(() => result.current.actions[action]());
    await answer(command, "refused", true);
    expect(result.current.store.state).toMatchObject({ availability: "failed", errorKind: kind, canRetry: true });
  });

  it("a settled download reads the status again; an unsupported language does nothing", async () => {
    const { result } = renderRow();
    await subscribe();
    await answer("smart_turn_model_status", AVAILABLE);
    await emit("smart-turn-model-download://state", { kind: "smartTurn", modelId: ST, phase: "done" });
    expect(result.current.store.state.availability).toBe("installed");
    expect(pending("smart_turn_model_status")).toHaveLength(1);

    cleanup();
    const icelandic = renderRow("is");
    await subscribe();
    act(() => icelandic.result.current.actions.start());
    act(() => icelandic.result.current.actions.remove());
    expect(pending("download_smart_turn_model")).toHaveLength(0);
    expect(pending("remove_smart_turn_model")).toHaveLength(0);
  });
});
