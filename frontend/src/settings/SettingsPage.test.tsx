import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../core/settings";
import { I18nProvider } from "../i18n/I18nProvider";
import { Answers } from "../test/answers";
import { flush } from "../test/deferred";
import { resetFakeShell, type FakeBridge } from "../test/fake-bridge";
import { SettingsPage } from "./SettingsPage";

vi.mock("../core/bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());

let bridge: FakeBridge;
let answers: Answers;
const STORED: Settings = {
  general: { launchAtLogin: false, appearance: "auto", interfaceLanguage: "system" },
  dictation: { shortcut: { enabled: true, accelerator: "Alt+Space" }, language: "en", activeModelId: null },
};

const pending = (cmd: string) => answers.pending(cmd);
const answer = (cmd: string, value: unknown, fail = false) => answers.answer(cmd, value, fail);
const completeListens = () => answers.completeListens();

async function openPage(query = "", settings: Settings = STORED): Promise<void> {
  window.history.replaceState(null, "", `/index.html${query}`);
  render(
    <I18nProvider>
      <SettingsPage />
    </I18nProvider>,
  );
  await completeListens();
  while (pending("get_settings").length > 0) await answer("get_settings", settings);
  await completeListens();
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  bridge = resetFakeShell("settings");
  answers = new Answers(bridge);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the settings page", () => {
  it("shows the load error when the first read fails, and nothing of the tabs", async () => {
    window.history.replaceState(null, "", "/index.html");
    render(
      <I18nProvider>
        <SettingsPage />
      </I18nProvider>,
    );
    expect(screen.getByText("Loading…")).toBeTruthy();
    await completeListens();
    while (pending("get_settings").length > 0) await answer("get_settings", "no settings", true);
    expect(screen.getByText("Settings could not be loaded. Close and reopen Settings.")).toBeTruthy();
    expect(document.querySelector("[data-tab]")).toBeNull();
  });

  it("keeps one copy: a failed write shows nothing new, a successful one and another window's change do", async () => {
    await openPage();
    const launch = screen.getByRole("switch", { name: "Launch Kestro at login" });
    fireEvent.click(launch);
    expect(pending("update_settings")[0]!.args).toEqual({ patch: { general: { launchAtLogin: true } } });
    await answer("update_settings", "disk full", true);
    expect(launch.getAttribute("aria-checked")).toBe("false");

    fireEvent.click(launch);
    await answer("update_settings", { ...STORED, general: { ...STORED.general, launchAtLogin: true } });
    expect(launch.getAttribute("aria-checked")).toBe("true");

    await act(async () => {
      bridge.emit("settings-changed", { settings: { ...STORED, general: { ...STORED.general, appearance: "dark" } }, origin: "main" });
      await flush();
    });
    expect(screen.getByRole("radio", { name: "Dark" })).toHaveProperty("checked", true);
    expect(launch.getAttribute("aria-checked")).toBe("false");
  });

  it("shows a stored appearance or interface language it does not know as Auto and System Default", async () => {
    await openPage("", { ...STORED, general: { appearance: "sepia", interfaceLanguage: "pt-BR" } });
    expect(screen.getByRole("radio", { name: "Auto" })).toHaveProperty("checked", true);
    expect((screen.getByRole("combobox", { name: "Interface language" }) as HTMLSelectElement).value).toBe("system");
  });

  it("polls the devices only while the dictation tab shows, without overlapping, and drops late answers", async () => {
    await openPage("?settingsTab=dictation");
    expect(pending("list_input_devices")).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(90_000));
    expect(bridge.calls("list_input_devices")).toHaveLength(1);
    await answer("list_input_devices", [{ id: "mic", name: "Desk Mic", isDefault: true }]);
    expect(screen.getByRole("option", { name: "Desk Mic" })).toBeTruthy();
    await act(() => vi.advanceTimersByTimeAsync(30_000));
    expect(pending("list_input_devices")).toHaveLength(1);

    fireEvent.click(screen.getByRole("tab", { name: "General" }));
    await answer("list_input_devices", "late", true);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(bridge.calls("list_input_devices")).toHaveLength(2);
    fireEvent.click(screen.getByRole("tab", { name: "Dictation" }));
    // The last list is shown again at once, and not as unavailable.
    expect(screen.getByRole("option", { name: "Desk Mic" })).toBeTruthy();
    expect(screen.queryByText("Could not load input devices.")).toBeNull();
    expect(pending("list_input_devices")).toHaveLength(1);
  });

  it("a failed permission read counts as unsupported and is printed", async () => {
    const printed = vi.spyOn(console, "error").mockImplementation(() => {});
    await openPage("?settingsTab=permissions");
    await answer("microphone_status", "no audio service", true);
    await answer("accessibility_status", "granted");
    expect(printed).toHaveBeenCalledWith("Failed to read microphone permission status:", "no audio service");
    expect(screen.getByText("Microphone status is unavailable on this platform.")).toBeTruthy();
    // Both are settled (granted, unsupported): no polling.
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(bridge.calls("microphone_status")).toHaveLength(1);
  });

  it("an Open that finds no settings panel says so in its row, until the row's next action", async () => {
    const printed = vi.spyOn(console, "error").mockImplementation(() => {});
    const noPanel = "no settings panel on this desktop for x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    await openPage("?settingsTab=permissions");
    await answer("microphone_status", "granted");
    await answer("accessibility_status", "granted");
    const row = (kind: string) => document.querySelector(`[data-row="${kind}"]`)!;
    const note = (kind: string) => row(kind).querySelector('[role="status"]')?.textContent;
    // Open, then the statuses read again as every action ends.
    const open = async (kind: string) => {
      await act(async () => {
        fireEvent.click(row(kind).querySelector("button")!);
        await flush();
      });
      await answer("microphone_status", "granted");
      await answer("accessibility_status", "granted");
    };
    expect([note("microphone"), note("accessibility")]).toEqual(["", ""]);

    bridge.openFailure = noPanel;
    await open("microphone");
    expect(bridge.openedUrls).toEqual(["x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"]);
    expect(printed).toHaveBeenCalledWith("Failed to open System Settings pane", "Privacy_Microphone", noPanel);
    expect([note("microphone"), note("accessibility")]).toEqual(["This desktop has no settings panel to open.", ""]);

    bridge.openFailure = undefined;
    await open("microphone");
    expect(note("microphone")).toBe("");
  });

  it("names each Open by its permission, and a running one by what it does", async () => {
    await openPage("?settingsTab=permissions");
    await answer("microphone_status", "notDetermined");
    await answer("accessibility_status", "granted");
    const opens = () => screen.getAllByRole("button").filter((button) => button.closest("[data-row]")?.getAttribute("data-row") !== "recheck");
    expect(opens().map((button) => [button.textContent, button.getAttribute("aria-label")])).toEqual([
      ["Open", "Open Microphone"],
      ["Open", "Open Accessibility"],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Open Microphone" }));
    expect(opens().map((button) => [button.textContent, button.getAttribute("aria-label")])).toEqual([
      ["Working...", null],
      ["Open", "Open Accessibility"],
    ]);
  });

  it("a link of the About tab that could not be opened is said in the page, with its address; the next open clears it", async () => {
    const printed = vi.spyOn(console, "error").mockImplementation(() => {});
    await openPage("?settingsTab=about");
    const note = () => document.querySelector(".about-link-note")!;
    const click = (name: string) =>
      act(async () => {
        fireEvent.click(screen.getByRole("button", { name }));
        await flush();
      });
    expect(note().getAttribute("role")).toBe("status");
    expect(note().textContent).toBe("");

    const failure = "could not open https://kestro.app/changelog: xdg-open exited with exit status: 3";
    bridge.openFailure = failure;
    await click("Release Notes");
    expect(bridge.openedUrls).toEqual(["https://kestro.app/changelog"]);
    expect(printed).toHaveBeenCalledWith("Failed to open", "/changelog", failure);
    expect(note().textContent).toBe("The link could not be opened. Copy its address into a browser: https://kestro.app/changelog");
    const address = note().querySelector(".about-link-address bdi")!;
    expect([address.textContent, address.getAttribute("dir")]).toEqual(["https://kestro.app/changelog", "ltr"]);

    await click("Acknowledgements");
    expect(note().textContent).toContain("https://kestro.app/acknowledgements");
    bridge.openFailure = undefined;
    await click("Release Notes");
    expect(note().textContent).toBe("");
  });

  it("selecting a model shows it active at once and goes back when the write fails", async () => {
    const printed = vi.spyOn(console, "error").mockImplementation(() => {});
    await openPage("?settingsTab=dictation");
    const models = ["parakeet-tdt-0.6b-v3-int8", "parakeet-tdt-1.1b-int8", "whisper-large-v3-turbo-int8"].map((id, index) => ({
      id,
      state: "present",
      totalSize: 1_000_000_000,
      languages: index === 1 ? ["en"] : ["en", "de"],
      primary: index === 0,
      canDownload: false,
      canRetry: false,
    }));
    await answer("model_status", { state: "present", id: models[0]!.id, totalSize: 1, models });
    const large = () => document.querySelector('[data-model="parakeet-tdt-1.1b-int8"]')!;
    fireEvent.click(large().querySelector("button")!);
    expect(large().querySelector(".badge")?.textContent).toBe("Active");
    expect(pending("update_settings")[0]!.args).toEqual({ patch: { dictation: { activeModelId: "parakeet-tdt-1.1b-int8" } } });
    await answer("update_settings", "refused", true);
    expect(large().querySelector(".badge")).toBeNull();
    expect(printed).toHaveBeenCalledWith("Failed to select speech model:", "refused");
  });

  it("drops the version that answers after the About tab was left", async () => {
    let resolveVersion!: (version: string) => void;
    await openPage("?settingsTab=general");
    bridge.version = new Promise((resolve) => (resolveVersion = resolve));
    fireEvent.click(screen.getByRole("tab", { name: "About" }));
    fireEvent.click(screen.getByRole("tab", { name: "General" }));
    await act(async () => {
      resolveVersion("9.9.9");
      await flush();
    });
    bridge.version = new Promise(() => {});
    fireEvent.click(screen.getByRole("tab", { name: "About" }));
    expect(screen.queryByText("Version 9.9.9")).toBeNull();
    expect(screen.getByText("Loading…")).toBeTruthy();
  });

  it("closes the window on Escape, the key marked as used", async () => {
    await openPage();
    const unused = fireEvent.keyDown(document.body, { key: "Escape", code: "Escape" });
    expect(bridge.closes).toBe(1);
    expect(unused).toBe(false);
  });
});
