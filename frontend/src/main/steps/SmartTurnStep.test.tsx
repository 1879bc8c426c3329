import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetFakeShell, type FakeBridge } from "../../test/fake-bridge";
import { answer, completeListens, emit, renderInProvider } from "../main-test-kit";

vi.mock("../../core/bridge", async () => (await import("../../test/fake-bridge")).fakeBridgeModule());
const { Assistant } = await import("../Assistant");

const ID = "smart-turn-v3.2-cpu";
const SIZE = 8_679_182;
let bridge: FakeBridge;
beforeEach(() => {
  bridge = resetFakeShell("main");
});
afterEach(cleanup);

const status = (state: string, flags: { canDownload?: boolean; canRetry?: boolean } = {}) => ({
  kind: "smartTurn",
  modelId: ID,
  state,
  bytesPresent: state === "installed" ? SIZE : 0,
  totalSize: SIZE,
  canDownload: false,
  canRetry: false,
  ...flags,
});
const event = (name: string, payload: Record<string, unknown>) =>
  emit(bridge, `smart-turn-model-download://${name}`, { kind: "smartTurn", modelId: ID, ...payload });

async function mountSmartTurn() {
  await renderInProvider(<Assistant start={5} />);
  await completeListens(bridge);
}

const subtitle = () => document.querySelector(".download-card .card-sub")!.textContent;
const badge = () => document.querySelector(".download-card .badge")?.textContent;
const live = () => document.querySelector('[data-live="smart-turn"]')!.textContent;
const continueButton = () => screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;
const starts = () => bridge.calls("download_smart_turn_model").length;

describe("the Smart Turn step", () => {
  it("downloads when the status offers it and follows the events to ready", async () => {
    await mountSmartTurn();
    expect(subtitle()).toBe("Checking…");
    await answer(bridge, "smart_turn_model_status", status("available", { canDownload: true }));
    expect(starts()).toBe(1);
    expect(subtitle()).toBe("Connecting…");
    expect(badge()).toBeUndefined();
    expect(live()).toBe("Connecting to the Smart Turn server.");
    await event("state", { phase: "waiting" });
    expect(subtitle()).toBe("Waiting for another download…");
    expect(live()).toBe("Waiting for another download of Smart Turn to finish.");
    await event("progress", { bytesDownloaded: 4_300_000, totalBytes: SIZE, currentFileRole: "model" });
    expect(subtitle()).toBe("Downloading… 4 MB of 9 MB");
    expect(screen.getByRole("progressbar", { name: "Smart Turn download progress" }).getAttribute("aria-valuenow")).toBe("50");
    expect(live()).toBe("Downloading Smart Turn, 50 percent.");
    // Another kind's event is not Smart Turn's.
    await emit(bridge, "smart-turn-model-download://state", { kind: "speech", modelId: ID, phase: "done" });
    expect(subtitle()).toBe("Downloading… 4 MB of 9 MB");
    await event("state", { phase: "done" });
    expect(subtitle()).toBe("Smart Turn ready");
    expect(live()).toBe("Smart Turn ready. You can continue.");
    expect(continueButton().disabled).toBe(false);
    expect(document.activeElement).toBe(continueButton());
  });

  it.each([
    ["an installed model", status("installed"), "Smart Turn ready", undefined, false],
    ["no download allowed", status("available"), "Turn detection · offline", "Required", true],
    ["an unavailable model", status("unavailable"), "Smart Turn is unavailable. Try again later.", "Required", true],
  ])("shows %s without downloading", async (_name, answerValue, line, required, locked) => {
    await mountSmartTurn();
    await answer(bridge, "smart_turn_model_status", answerValue);
    expect(starts()).toBe(0);
    expect([subtitle(), badge(), continueButton().disabled]).toEqual([line, required, locked]);
    expect(screen.queryByRole("button", { name: /Download|Try again/ })).toBeNull();
  });

  it.each([
    ["a failed status read", "status", "Smart Turn is unavailable. Try again later."],
    ["a failed start", "start", "Download failed."],
  ])("%s sets the failed state and offers Try again", async (_name, failing, line) => {
    await mountSmartTurn();
    if (failing === "status") await answer(bridge, "smart_turn_model_status", "catalogue broken", true);
    else {
      await answer(bridge, "smart_turn_model_status", status("available", { canDownload: true }));
      await answer(bridge, "download_smart_turn_model", "already-in-progress", true);
    }
    expect(subtitle()).toBe(line);
    expect(live()).toBe(`Smart Turn download failed. ${line}`);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(subtitle()).toBe("Connecting…");
  });

  it.each([
    ["a network failure", "network", "Could not resolve host: huggingface.co", true],
    ["a failed verification", "sha256", "sha256 mismatch for onnx", false],
  ])("after %s, the line to install by hand shows only for the network", async (_name, errorKind, detail, shown) => {
    const folder = "/data/models/smart-turn/smart-turn-v3.2-cpu";
    await mountSmartTurn();
    await answer(bridge, "smart_turn_model_status", { ...status("available", { canDownload: true }), modelPath: folder });
    await event("error", { errorKind, detail });
    await event("state", { phase: "failed", message: detail });
    await answer(bridge, "download_smart_turn_model", `${errorKind}: ${detail}`, true);
    const hint = () => document.querySelector(".download-card .card-hint")?.textContent ?? null;
    expect(hint()).toBe(
      shown
        ? `No network? You can install this model by hand: put its files in ${folder}. See “Installing a model without network” in the README.`
        : null,
    );
  });

  it("starts by itself once per showing, not again after a failure", async () => {
    await mountSmartTurn();
    await answer(bridge, "smart_turn_model_status", status("available", { canDownload: true }));
    await event("state", { phase: "failed", message: "connection reset" });
    expect(subtitle()).toBe("connection reset");
    await answer(bridge, "smart_turn_model_status", status("available", { canDownload: true }));
    expect(starts()).toBe(1);
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await completeListens(bridge);
    await answer(bridge, "smart_turn_model_status", status("available", { canDownload: true }));
    expect(starts()).toBe(2);
  });

  it("a status answer after the step was left changes nothing", async () => {
    await mountSmartTurn();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await answer(bridge, "smart_turn_model_status", status("available", { canDownload: true }));
    expect(starts()).toBe(0);
  });
});
