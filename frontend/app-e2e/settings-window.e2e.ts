// The settings window in the running application on the test display: every tab, a shortcut recorded
// with real keys and grabbed by X, and the speech-model list over the real model store.
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { appTestScope, clickOn, KESTRO, loadTestMicrophone, RunningApp, SKIP_OUTSIDE_RIGS, textOf, until, xdotool } from "./app-driver";

const PARAKEET = "parakeet-tdt-0.6b-v3-int8";
const MICROPHONE = `KestroAppMic${process.pid}`;
const scope = appTestScope();

interface ModelStatus {
  modelsRoot?: string;
}
interface EngineStatus {
  recording: boolean;
  modelReady: boolean;
}

/** Starts the application with the generated model installed, and opens its settings window. */
async function startWithSettings(): Promise<RunningApp> {
  const started = await RunningApp.start();
  scope.app = started;
  started.installGeneratedModel("transducer", PARAKEET);
  await started.invoke("main", "open_settings_window");
  await until(() => started.page("settings"), Boolean, "the settings page");
  await until(() => started.evaluate<boolean>("settings", "document.querySelector('[data-tab]') !== null"), Boolean, "the first tab");
  return started;
}

const PILL = '.recorder-control > button:first-child';

async function showTab(running: RunningApp, tab: string): Promise<void> {
  await running.evaluate("settings", clickOn(`#settings-tab-${tab}`));
  await until(() => running.evaluate<boolean>("settings", `document.querySelector('[data-tab="${tab}"]') !== null`), Boolean, `the ${tab} tab`);
}

describe.skipIf(SKIP_OUTSIDE_RIGS)("the settings window in the running application", () => {
  it("records a shortcut with real keys (Super arrives as Command), and X grabs it", async () => {
    scope.cleanups.push(loadTestMicrophone(MICROPHONE));
    const running = await startWithSettings();
    running.focusWindow("Kestro Settings");
    await showTab(running, "dictation");

    // The test's own microphone, chosen in the tab, so dictation does not depend on the default source.
    const deviceSelect = '[data-row="inputDevice"] select';
    await until(
      () => running.evaluate<string[]>("settings", `[...document.querySelectorAll('${deviceSelect} option')].map((o) => o.value)`),
      (values) => values.includes(MICROPHONE),
      "the test microphone in the device list",
    );
    await running.evaluate(
      "settings",
      `(() => { const s = document.querySelector('${deviceSelect}'); s.value = ${JSON.stringify(MICROPHONE)}; s.dispatchEvent(new Event('change', { bubbles: true })); return true; })()`,
    );
    await until(() => running.settingsFile().dictation?.inputDeviceId, (id) => id === MICROPHONE, "the stored input device");

    await running.evaluate("settings", clickOn(PILL));
    await until(() => running.evaluate<string>("settings", textOf(PILL)), (label) => label === "Enter shortcut", "the recording");
    xdotool(["key", "super+k"]);
    await until(() => running.evaluate<string>("settings", textOf(PILL)), (label) => label === "Super + K", "the recorded shortcut");
    expect(running.settingsFile().dictation.shortcut).toEqual({ enabled: true, accelerator: "Command+K" });

    // Escape during a recording changes nothing, and the shortcut is grabbed again.
    await running.evaluate("settings", clickOn(PILL));
    await until(() => running.evaluate<string>("settings", textOf(PILL)), (label) => label === "Enter shortcut", "the second recording");
    xdotool(["key", "Escape"]);
    await until(() => running.evaluate<string>("settings", textOf(PILL)), (label) => label === "Super + K", "the cancelled recording");
    expect(running.settingsFile().dictation.shortcut.accelerator).toBe("Command+K");
    expect(await running.evaluate<boolean>("settings", "document.visibilityState === 'visible'")).toBe(true);

    // "Command" grabs Super on X11: a press through XTest toggles dictation.
    expect(running.headless<EngineStatus>({ command: "engine_status" })).toMatchObject({ modelReady: true, recording: false });
    xdotool(["key", "super+k"]);
    await running.engineRecording(true);
    // A press while the microphone is still starting is refused; the HUD listens once it has started.
    await until(() => running.invoke<string | null>("main", "status_hud_state"), (mode) => mode === "listening", "the started recording");
    xdotool(["key", "super+k"]);
    await running.engineRecording(false);
  });

  it("lists the installed model as installed, and removing it through the tab removes its folder", async () => {
    const running = await startWithSettings();
    const root = running.headless<ModelStatus>({ command: "model_status" }).modelsRoot!;
    await showTab(running, "dictation");
    const row = `[data-model="${PARAKEET}"]`;
    await until(() => running.evaluate<string | null>("settings", textOf(`${row} .badge`)), (badge) => badge === "Active", "the active model row");
    expect(await running.evaluate<string[]>("settings", "[...document.querySelectorAll('.model-group-heading')].map((h) => h.textContent)")).toEqual([
      "INSTALLED",
      "AVAILABLE",
    ]);
    expect(await running.evaluate<string>("settings", textOf(".models-folder-path"))).toBe(root);
    expect(existsSync(join(root, PARAKEET))).toBe(true);

    await running.evaluate(
      "settings",
      `([...document.querySelectorAll('${row} button')].find((b) => b.textContent === 'Remove').click(), true)`,
    );
    await until(
      () => running.evaluate<string[]>("settings", `[...document.querySelectorAll('${row} button')].map((b) => b.textContent)`),
      (buttons) => buttons.includes("Download"),
      "the row offering Download again",
    );
    expect(existsSync(join(root, PARAKEET))).toBe(false);
    expect(running.headless<EngineStatus>({ command: "engine_status" }).modelReady).toBe(false);
  });

  it("every tab works: each loads, and its controls reach the native side", async () => {
    const running = await startWithSettings();

    await showTab(running, "general");
    const overlay = '[data-row="showStatusOverlay"] [role="switch"]';
    const before = running.settingsFile().general.showStatusOverlay === true;
    await running.evaluate("settings", clickOn(overlay));
    await until(() => running.settingsFile().general.showStatusOverlay, (value) => value === !before, "the overlay setting");
    await running.evaluate("settings", clickOn('[data-row="appearance"] input[value="dark"]'));
    await until(() => running.evaluate<string>("main", "document.documentElement.dataset.theme"), (theme) => theme === "dark", "the main window's theme");

    await showTab(running, "features");
    await until(() => running.evaluate<string | null>("settings", textOf('[data-model="smart-turn"] .badge')), (badge) => badge === "Required", "the Smart Turn row");
    await running.evaluate("settings", clickOn('[data-row="afterDictationKey"] input[type="checkbox"]'));
    await until(() => running.settingsFile().features?.afterDictationKey?.enabled, (value) => value === true, "the after-dictation key");

    await showTab(running, "permissions");
    await until(
      () => running.evaluate<string[]>("settings", "[...document.querySelectorAll('[data-tab=permissions] .badge')].map((b) => b.textContent)"),
      (badges) => badges.length === 2 && !badges.includes("Checking"),
      "both permission statuses",
    );

    await showTab(running, "about");
    const version = running.headless<string>({ command: "app_version" });
    await until(() => running.evaluate<string | null>("settings", textOf(".about-title p")), (line) => line === `Version ${version}`, "the version");
    await running.evaluate("settings", clickOn(".about-buttons .button-primary"));
    await until(() => running.evaluate<string | null>("settings", textOf(".about-status")), (line) => !!line && line !== "Checking for updates…", "the update check");

    // Escape closes (hides) the window.
    running.focusWindow("Kestro Settings");
    xdotool(["key", "Escape"]);
    await until(() => running.evaluate<string>("settings", "document.visibilityState"), (state) => state === "hidden", "the hidden window");
  });

  it("Ctrl+Q while a recorder records is the recorded key, and the application goes on", async () => {
    const running = await startWithSettings();
    running.headless({ command: "update_settings", args: { patch: { features: { afterDictationKey: { enabled: true } } } } });
    running.focusWindow("Kestro Settings");

    // The key after dictation first: once Ctrl+Q is the global shortcut, the display gives it to the grab.
    await showTab(running, "features");
    const keyPill = `[data-row="keyToPress"] ${PILL}`;
    await until(() => running.evaluate<boolean>("settings", `!document.querySelector('${keyPill}').disabled`), Boolean, "the key recorder enabled");
    await running.evaluate("settings", clickOn(keyPill));
    await until(() => running.evaluate<string>("settings", textOf(keyPill)), (label) => label === "Enter shortcut", "the key recording");
    xdotool(["key", "ctrl+q"]);
    await until(() => running.settingsFile().features?.afterDictationKey?.selectedKey, (key) => key === "physical:control+KeyQ", "the recorded key");
    expect(running.ended).toBe(false);

    await showTab(running, "dictation");
    const shortcutPill = `[data-row="activationShortcut"] ${PILL}`;
    await running.evaluate("settings", clickOn(shortcutPill));
    await until(() => running.evaluate<string>("settings", textOf(shortcutPill)), (label) => label === "Enter shortcut", "the shortcut recording");
    xdotool(["key", "ctrl+q"]);
    await until(() => running.settingsFile().dictation?.shortcut?.accelerator, (accelerator) => accelerator === "Control+Q", "the recorded shortcut");
    expect(running.ended).toBe(false);
    expect(await running.evaluate<string>("settings", "document.visibilityState")).toBe("visible");
  });

  it("Escape closes the settings window every time it is shown, ten times over", async () => {
    const display = process.env.KESTRO_WM_DISPLAY;
    if (!display) throw new Error("the rigs' window-manager display is not set");
    scope.app = await RunningApp.start((_home, env) => {
      env.DISPLAY = display;
    });
    const running = scope.app;
    for (let shown = 1; shown <= 10; shown++) {
      // As the menu's Settings item opens it: shown, brought forward, and the page given the keyboard.
      await running.invoke("main", "open_settings_window");
      await until(() => running.evaluate<string>("settings", "document.visibilityState"), (state) => state === "visible", `the window shown (${shown})`);
      await until(() => running.evaluate<boolean>("settings", "document.hasFocus()"), Boolean, `the page focused (${shown})`);
      xdotool(["key", "Escape"], display);
      await until(() => running.evaluate<string>("settings", "document.visibilityState"), (state) => state === "hidden", `the window closed by Escape (${shown})`);
    }
  });

  it("says in the About tab a link that the desktop's opener could not open, with its address; the shell answers how the opener ended", async () => {
    // The only programs on the application's PATH are the test's: the opener is a fake, or missing.
    let bin = "";
    scope.app = await RunningApp.start((home, env) => {
      bin = join(home, "bin");
      mkdirSync(bin);
      symlinkSync(spawnSync("sh", ["-c", "command -v setpriv"], { encoding: "utf8" }).stdout.trim(), join(bin, "setpriv"));
      env.PATH = bin;
    });
    const running = scope.app;
    const opener = join(bin, "xdg-open");
    const seen = join(bin, "seen");
    const install = (body: string) => {
      writeFileSync(opener, `#!/bin/sh\n${body}\n`);
      chmodSync(opener, 0o755);
    };
    const RELEASE_NOTES = "https://kestro.app/changelog";
    await running.invoke("main", "open_settings_window");
    await until(() => running.page("settings"), Boolean, "the settings page");
    await until(() => running.evaluate<boolean>("settings", "document.querySelector('[data-tab]') !== null"), Boolean, "the first tab");
    await showTab(running, "about");

    // An opener that finds no browser, as xdg-open says so: exit status 3.
    install(`printf '%s' "$1" > '${seen}'\necho 'xdg-open: no method available for opening' >&2\nexit 3`);
    const releaseNotes = `[data-tab="about"] .about-buttons button:nth-child(2)`;
    expect(await running.evaluate<string>("settings", textOf(releaseNotes))).toBe("Release Notes");
    await running.evaluate("settings", clickOn(releaseNotes));
    await until(
      () => running.evaluate<string | null>("settings", textOf(".about-link-note")),
      (text) => text === `The link could not be opened. Copy its address into a browser: ${RELEASE_NOTES}`,
      "the line that the link was not opened",
    );
    expect(readFileSync(seen, "utf8")).toBe(RELEASE_NOTES);

    // What the pages' opener call answers: a missing opener, a failing one, one still running at the bound.
    const openUrl = (url: string) =>
      `window.webkit.messageHandlers.kestroShell.postMessage(${JSON.stringify(JSON.stringify({ op: "open_url", args: { url } }))}).then((text) => JSON.parse(text))`;
    const answer = (url: string) => running.evaluate<{ ok: boolean; error?: string }>("settings", openUrl(url));
    expect(await answer(RELEASE_NOTES)).toEqual({ ok: false, error: `could not open ${RELEASE_NOTES}: xdg-open exited with exit status: 3` });
    rmSync(opener);
    const missing = await answer(RELEASE_NOTES);
    expect(missing.ok).toBe(false);
    expect(missing.error).toMatch(new RegExp(`^could not open ${RELEASE_NOTES}: failed to launch xdg-open: `));
    const release = join(bin, "release");
    // It ends when let go, or at the latest once the test's home has gone.
    install(`while [ -d '${bin}' ] && [ ! -e '${release}' ]; do /bin/sleep 0.1; done`);
    expect(await answer(RELEASE_NOTES)).toEqual({ ok: true, result: null });
    writeFileSync(release, "");
  });

  it("a link handed over by a second start opens its tab in the running application", async () => {
    const running = await RunningApp.start();
    scope.app = running;
    const second = spawnSync(KESTRO, ["kestro://settings/about"], { env: running.env, encoding: "utf8", timeout: 60_000 });
    expect(second.status).toBe(0);
    await until(
      () => running.evaluate<string | null>("settings", textOf('[role="tab"][aria-selected="true"]')),
      (tab) => tab === "About",
      "the About tab",
    );
    const version = running.headless<string>({ command: "app_version" });
    await until(() => running.evaluate<string | null>("settings", textOf(".about-title p")), (line) => line === `Version ${version}`, "the About tab's version");
  });
});
