import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderInProvider } from "../main/main-test-kit";
import { Answers } from "../test/answers";
import { flush } from "../test/deferred";
import { resetFakeShell, type FakeBridge } from "../test/fake-bridge";
import { SPEECH_MODELS } from "./model-catalogue";
import { ModelList } from "./ModelList";
import type { ModelStatus } from "./speech-download";
import { useSpeechModels } from "./useSpeechModels";

vi.mock("../core/bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());

const PARAKEET = "parakeet-tdt-0.6b-v3-int8";
const ROOT = "/home/tester/.local/share/com.lanternforge.kestro/models";

let bridge: FakeBridge;
let answers: Answers;
beforeEach(() => {
  bridge = resetFakeShell("settings");
  answers = new Answers(bridge);
});
afterEach(cleanup);

function Harness() {
  const models = useSpeechModels();
  return <ModelList models={models} language="en" activeModelId={null} onSelect={() => {}} />;
}

const status = (present: string[] = []): ModelStatus => ({
  state: present.includes(PARAKEET) ? "present" : "absent",
  id: PARAKEET,
  totalSize: SPEECH_MODELS[0]!.totalSize,
  modelsRoot: ROOT,
  models: SPEECH_MODELS.map((model) => ({
    id: model.id,
    state: present.includes(model.id) ? "present" : "absent",
    totalSize: model.totalSize,
    canDownload: true,
    canRetry: false,
  })),
});

async function answerAll(cmd: string, value: unknown): Promise<void> {
  while (answers.pending(cmd).length > 0) await answers.answer(cmd, value);
}

const row = () => document.querySelector(`[data-model="${PARAKEET}"]`)!;
const detail = () => row().querySelector(".model-row-detail")!.textContent;
const hint = () => row().querySelector(".model-row-hint")?.textContent ?? null;

describe("the settings page's model list", () => {
  it("shows the models folder as a path", async () => {
    await renderInProvider(<Harness />);
    await answers.completeListens();
    await answerAll("model_status", status());
    const path = document.querySelector(".models-folder-path bdi[dir=ltr]")!;
    expect(path.textContent).toBe(ROOT);
  });

  it("gives each row's status, where the focus goes when a button turns off or away, the row's name and state", async () => {
    await renderInProvider(<Harness />);
    await answers.completeListens();
    await answerAll("model_status", status());
    const title = row().querySelector(".model-row-title span")!.textContent!;
    const group = screen.getByRole("group", { name: title, description: detail()! });
    expect([group.tabIndex, group.hasAttribute("data-focus-status"), row().contains(group)]).toEqual([-1, true, true]);
  });

  it("sees a model installed by hand after its failed download once the window gets the focus back", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    await renderInProvider(<Harness />);
    await answers.completeListens();
    await answerAll("model_status", status());
    fireEvent.click(screen.getByRole("button", { name: "Download Parakeet TDT 0.6b v3" }));
    await answers.answer("download_model", "network: Failed to connect", true);
    await act(async () => {
      bridge.emit("model-download://error", { modelId: PARAKEET, kind: "network", detail: "Failed to connect" });
      await flush();
    });
    await answerAll("model_status", status());
    expect(detail()).toBe("Failed to connect");
    expect(hint()).toMatch(/^No network\? You can install this model by hand/);
    expect(row().querySelector(".model-row-hint bdi")!.textContent).toBe(PARAKEET);

    await act(async () => bridge.focus(true));
    await act(async () => window.dispatchEvent(new Event("focus")));
    expect(answers.pending("model_status")).toHaveLength(1);
    // The list stays as it was while the status is asked again.
    expect(detail()).toBe("Failed to connect");
    await answers.answer("model_status", status([PARAKEET]));
    expect(row().querySelector(".badge")!.textContent).toBe("Active");
    expect(detail()).toBe("25 languages · 0.7 GB · Fastest");
    expect(hint()).toBeNull();
  });
});
