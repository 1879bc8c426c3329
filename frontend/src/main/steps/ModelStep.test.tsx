import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetFakeShell, type FakeBridge } from "../../test/fake-bridge";
import { answer, completeListens, emit, pending, renderInProvider } from "../main-test-kit";

vi.mock("../../core/bridge", async () => (await import("../../test/fake-bridge")).fakeBridgeModule());
const { Assistant } = await import("../Assistant");

const PARAKEET = "parakeet-tdt-0.6b-v3-int8";
const WHISPER = "whisper-large-v3-turbo-int8";
const PARAKEET_SIZE = 670_478_772;

let bridge: FakeBridge;
beforeEach(() => {
  bridge = resetFakeShell("main");
});
afterEach(cleanup);

interface Row {
  id?: string;
  state?: string;
  canDownload?: boolean;
  bytesPresent?: number;
  modelPath?: string;
}

const status = (row: Row = {}) => ({
  state: "absent",
  id: PARAKEET,
  totalSize: PARAKEET_SIZE,
  models: [{ id: PARAKEET, state: "absent", totalSize: PARAKEET_SIZE, canDownload: true, canRetry: false, ...row }],
});

async function mountModel() {
  await renderInProvider(<Assistant start={3} />);
  await completeListens(bridge);
}

const subtitle = () => document.querySelector(".download-card .card-sub")!.textContent;
const hint = () => document.querySelector(".download-card .card-hint")?.textContent ?? null;
const live = () => document.querySelector('[data-live="model"]')!.textContent;
const continueButton = () => screen.getByRole("button", { name: "Continue" }) as HTMLButtonElement;
const patches = () => bridge.calls("update_settings").map((call) => call.args.patch);
const downloads = () => bridge.calls("download_model").map((call) => call.args);
const progress = () => screen.queryByRole("progressbar", { name: "Model download progress" });

describe("the model step", () => {
  it("an installed model is saved as the active model without downloading", async () => {
    await mountModel();
    expect(subtitle()).toBe("Checking…");
    await answer(bridge, "model_status", status({ state: "present" }));
    expect(subtitle()).toBe("Downloaded · 0.7 GB");
    expect(downloads()).toEqual([]);
    expect(patches()).toEqual([{ dictation: { activeModelId: PARAKEET } }]);
    expect(continueButton().disabled).toBe(true);
    await answer(bridge, "update_settings", {});
    expect(continueButton().disabled).toBe(false);
    expect(document.activeElement).toBe(continueButton());
    expect(screen.getByText("Downloaded")).toBeTruthy();
    expect(live()).toBe("Model ready. You can continue.");
    // Completed: after going back, the model step still reads done in the sidebar.
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    const rows = Array.from(document.querySelectorAll(".sidebar-step")).map((row) => row.getAttribute("data-status"));
    expect(rows).toEqual(["done", "active", "done", "upcoming", "upcoming", "upcoming", "upcoming"]);
  });

  it("gives the card's status, where the focus goes when its button turns off or away, the model's name and state", async () => {
    await mountModel();
    await answer(bridge, "model_status", status({ state: "present" }));
    const title = document.querySelector(".download-card .card-title")!.textContent!;
    const group = screen.getByRole("group", { name: title, description: "Downloaded · 0.7 GB" });
    expect([group.tabIndex, group.hasAttribute("data-focus-status")]).toEqual([-1, true]);
  });

  it("downloads a missing model automatically and follows its events to the end", async () => {
    await mountModel();
    await answer(bridge, "model_status", status());
    expect(downloads()).toEqual([{ modelId: PARAKEET }]);
    expect(subtitle()).toBe("Connecting…");
    expect(progress()!.getAttribute("aria-valuenow")).toBeNull();
    expect(live()).toBe("Connecting to the model server.");

    // Another process downloads the same model: this one waits for it, and says so.
    await emit(bridge, "model-download://state", { modelId: PARAKEET, phase: "waiting" });
    expect(subtitle()).toBe("Waiting for another download…");
    expect(progress()!.getAttribute("aria-valuenow")).toBeNull();
    expect(live()).toBe("Waiting for another download of the model to finish.");

    await emit(bridge, "model-download://progress", { modelId: PARAKEET, bytesDownloaded: 335_000_000, totalBytes: PARAKEET_SIZE, currentFileRole: "encoder" });
    expect(subtitle()).toBe("Downloading… 0.3 GB of 0.7 GB");
    expect(progress()!.getAttribute("aria-valuenow")).toBe("50");
    expect(screen.getByText("50%")).toBeTruthy();
    expect(live()).toBe("Downloading the speech model, 50 percent.");

    // Another model's events are not this card's.
    await emit(bridge, "model-download://error", { modelId: WHISPER, kind: "network", detail: "offline" });
    expect(subtitle()).toBe("Downloading… 0.3 GB of 0.7 GB");

    await emit(bridge, "model-download://state", { modelId: PARAKEET, phase: "verifying", message: "encoder" });
    expect(subtitle()).toBe("Verifying…");
    expect(live()).toBe("Verifying the downloaded model.");
    await emit(bridge, "model-download://state", { modelId: PARAKEET, phase: "done" });
    expect(subtitle()).toBe("Downloaded · 0.7 GB");
    expect(patches()).toEqual([{ dictation: { activeModelId: PARAKEET } }]);
    await answer(bridge, "update_settings", {});
    expect(continueButton().disabled).toBe(false);
  });

  it.each([
    ["another download runs", { canDownload: false }, "Preparing download…"],
    ["this model is already downloading elsewhere", { state: "downloading" }, "Preparing download…"],
  ])("does not start on its own when %s", async (_name, row, line) => {
    await mountModel();
    await answer(bridge, "model_status", status(row));
    expect(downloads()).toEqual([]);
    expect(subtitle()).toBe(line);
    expect(screen.queryByRole("button", { name: /Download|Resume/ })).toBeNull();
  });

  it("recommends Whisper for Japanese once the language step has been shown", async () => {
    await renderInProvider(<Assistant start={2} />);
    await completeListens(bridge);
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "ja" } });
    fireEvent.click(continueButton());
    await completeListens(bridge);
    expect(screen.getByText("Whisper Large v3 Turbo")).toBeTruthy();
    await answer(bridge, "model_status", status());
    expect(downloads()).toEqual([{ modelId: WHISPER }]);
  });

  it.each([
    ["the command's error text", { cmdError: "already-in-progress:whisper-large-v3-turbo-int8:downloading" }, "already-in-progress:whisper-large-v3-turbo-int8:downloading"],
    ["the detail of an error event", { event: { kind: "sha256", detail: "digest mismatch" } }, "digest mismatch"],
    ["the kind's text without a detail", { event: { kind: "diskFull", detail: "" } }, "Not enough free disk space for the selected model."],
    ["Download failed. for an unknown kind", { event: { kind: "weird" } }, "Download failed."],
  ])("a failed download shows %s and offers Download again", async (_name, failure, text) => {
    await mountModel();
    await answer(bridge, "model_status", status());
    if ("cmdError" in failure) await answer(bridge, "download_model", failure.cmdError, true);
    else await emit(bridge, "model-download://error", { modelId: PARAKEET, ...failure.event });
    expect(subtitle()).toBe(text);
    expect(live()).toBe(`Download failed. ${text}`);
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    expect(downloads()).toHaveLength(2);
    expect(subtitle()).toBe("Connecting…");
  });

  // Beneath a download that could not reach the model server, the way to install the model by hand: the
  // model's folder as the status names it, and the README's section. The command's failure, which follows
  // the download's error event, keeps the kind the event named.
  it.each([
    ["a network failure", { kind: "network", detail: "Could not resolve host: huggingface.co" }, "network: Could not resolve host: huggingface.co", true],
    ["a failed verification", { kind: "sha256", detail: "sha256 mismatch for encoder" }, "sha256: sha256 mismatch for encoder", false],
    ["a full disk", { kind: "diskFull", detail: "No space left on device (os error 28)" }, "diskFull: No space left on device (os error 28)", false],
  ])("after %s, the line to install by hand shows only for the network", async (_name, event, commandError, shown) => {
    await mountModel();
    await answer(bridge, "model_status", status({ modelPath: "/data/models/parakeet-tdt-0.6b-v3-int8" }));
    expect(hint()).toBeNull();
    await emit(bridge, "model-download://error", { modelId: PARAKEET, ...event });
    await answer(bridge, "download_model", commandError, true);
    expect(subtitle()).toBe(commandError);
    expect(hint()).toBe(
      shown
        ? "No network? You can install this model by hand: put its files in /data/models/parakeet-tdt-0.6b-v3-int8. See “Installing a model without network” in the README."
        : null,
    );
    expect(document.querySelector(".card-hint bdi[dir=ltr]")?.textContent ?? null).toBe(shown ? "/data/models/parakeet-tdt-0.6b-v3-int8" : null);
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    expect(hint()).toBeNull();
  });

  // Files put in place by hand while another application has the focus: the step looks again when its
  // window gets the focus back (each way it may learn of it), and only a present model changes the card.
  it("sees a model installed by hand after a failure once the window gets the focus back", async () => {
    await mountModel();
    await answer(bridge, "model_status", status());
    // While the download runs, the focus asks for nothing.
    bridge.focus(true);
    expect(pending(bridge, "model_status")).toHaveLength(0);
    await emit(bridge, "model-download://error", { modelId: PARAKEET, kind: "network", detail: "" });
    await answer(bridge, "download_model", "network: Failed to connect", true);

    const gains = [() => bridge.focus(true), () => window.dispatchEvent(new Event("focus"))];
    for (const gain of gains) {
      await act(async () => gain());
      // One look at a time: the other ways the same focus arrives wait for its answer.
      bridge.focus(true);
      expect(pending(bridge, "model_status")).toHaveLength(1);
      if (gain !== gains.at(-1)) {
        await answer(bridge, "model_status", status());
        expect(subtitle()).toBe("network: Failed to connect");
        expect(hint()).not.toBeNull();
      }
    }
    await answer(bridge, "model_status", status({ state: "present" }));
    expect(subtitle()).toBe("Downloaded · 0.7 GB");
    expect(hint()).toBeNull();
    expect(downloads()).toHaveLength(1);
    await answer(bridge, "update_settings", {});
    expect(patches()).toEqual([{ dictation: { activeModelId: PARAKEET } }]);
    expect(continueButton().disabled).toBe(false);
    expect(screen.getByText("Downloaded")).toBeTruthy();
  });

  it("Retry after a failure finds a model installed by hand: the download says it is there already", async () => {
    await mountModel();
    await answer(bridge, "model_status", status());
    await emit(bridge, "model-download://error", { modelId: PARAKEET, kind: "network", detail: "" });
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    expect(downloads()).toHaveLength(2);
    await emit(bridge, "model-download://state", { modelId: PARAKEET, phase: "done", message: "Model already present" });
    expect(subtitle()).toBe("Downloaded · 0.7 GB");
    await answer(bridge, "update_settings", {});
    expect(continueButton().disabled).toBe(false);
  });

  it("a cancelled download is paused and resumes", async () => {
    await mountModel();
    await answer(bridge, "model_status", status());
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(bridge.calls("cancel_model_download")).toHaveLength(1);
    await emit(bridge, "model-download://error", { modelId: PARAKEET, kind: "cancelled", detail: "cancelled" });
    expect(subtitle()).toBe("Download paused");
    expect(live()).toBe("Download paused.");
    fireEvent.click(screen.getByRole("button", { name: "Resume" }));
    expect(downloads()).toHaveLength(2);
  });

  it.each([
    ["model_status fails", async () => answer(bridge, "model_status", "manifest contains no models", true)],
    ["a subscription fails", async () => act(async () => bridge.listens.find((l) => l.event === "model-download://progress")!.answer.reject("no"))],
  ])("shows the network error when %s", async (_name, fail) => {
    await renderInProvider(<Assistant start={3} />);
    await fail();
    bridge.listens.forEach((_l, i) => bridge.completeListen(i));
    await act(async () => {});
    await completeListens(bridge);
    if (pending(bridge, "model_status").length > 0) await answer(bridge, "model_status", "unreachable", true);
    expect(subtitle()).toBe("Couldn't reach the model server. Check your connection.");
  });

  it("a failed save of the active model shows its error and is tried again at the next done", async () => {
    await mountModel();
    await answer(bridge, "model_status", status({ state: "present" }));
    await answer(bridge, "update_settings", "disk full", true);
    expect(subtitle()).toBe("The selected model couldn't be saved. Try again.");
    expect(continueButton().disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Download" }));
    await emit(bridge, "model-download://state", { modelId: PARAKEET, phase: "done" });
    expect(patches()).toHaveLength(2);
    await answer(bridge, "update_settings", {});
    expect(continueButton().disabled).toBe(false);
  });

  it("answers after the step was left are dropped; showing it again starts afresh", async () => {
    await mountModel();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await answer(bridge, "model_status", status());
    expect(downloads()).toEqual([]);
    fireEvent.click(continueButton());
    await completeListens(bridge);
    expect(subtitle()).toBe("Checking…");
    await answer(bridge, "model_status", status());
    expect(downloads()).toEqual([{ modelId: PARAKEET }]);
  });
});
