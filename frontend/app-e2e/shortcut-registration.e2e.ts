// The running application when its stored shortcut cannot be registered: on a desktop whose window
// manager grabbed Alt+Space first (openbox binds it to its window menu), and without the global-shortcut
// layer at all. The setup assistant's shortcut step and the settings' shortcut row say so, a shortcut
// that can be registered clears the line, and the shortcut commands answer with their own texts. The
// status HUD names no shortcut that pressing would not stop the dictation with.
import { spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { describe, expect, it } from "vitest";
import { OTHER_DESKTOP_PARTS } from "../src/i18n/build/check";
import { appTestScope, clickOn, KESTRO, loadTestMicrophone, RunningApp, SKIP_OUTSIDE_RIGS, textOf, until } from "./app-driver";

const scope = appTestScope();

const UNAVAILABLE = (glyphs: string) => `\u2066${glyphs}\u2069 is unavailable — it may already be in use. Try another.`;
const STEP_ALERT = ".key-card [role='alert']";
const ROW_ALERT = "[data-row='activationShortcut'] [role='alert']";
/** The shortcut step of the setup assistant, where a start resumes with this setting. */
const SHORTCUT_STEP = 8;
const PARAKEET = "parakeet-tdt-0.6b-v3-int8";
const MICROPHONE = `KestroHeldMic${process.pid}`;

/**
 * A copy of `kestro` whose own lib/ folder holds every module of the build but an unloadable
 * libkestro_x11.so: the program loads its modules from the folder beside it.
 */
function programWithoutHotkeyModule(): string {
  const folder = mkdtempSync(join(tmpdir(), "kestro-no-x11-"));
  scope.cleanups.push(() => rmSync(folder, { recursive: true, force: true }));
  const modules = join(dirname(KESTRO), "lib");
  mkdirSync(join(folder, "lib"));
  for (const module of readdirSync(modules)) {
    if (module !== "libkestro_x11.so") symlinkSync(join(modules, module), join(folder, "lib", module));
  }
  writeFileSync(join(folder, "lib", "libkestro_x11.so"), "");
  copyFileSync(KESTRO, join(folder, "kestro"));
  chmodSync(join(folder, "kestro"), 0o755);
  return join(folder, "kestro");
}

/** One request to the headless host, answered by the running application: the whole answer. */
function forwarded(running: RunningApp, request: object): { ok: boolean; result?: unknown; error?: string } {
  const run = spawnSync(KESTRO, ["--kestro-headless-native-host"], { env: running.env, input: JSON.stringify(request), encoding: "utf8", timeout: 60_000 });
  return JSON.parse(run.stdout.trim().split("\n").at(-1) ?? "null");
}

async function settled(running: RunningApp, label: string, selector: string, expected: string | null, what: string): Promise<void> {
  await until(() => running.evaluate<string | null>(label, textOf(selector)), (text) => text === expected, what, 60_000);
}

interface Case {
  name: string;
  /** The environment the application starts in. */
  prepare: (env: NodeJS.ProcessEnv) => void;
  /** The program started: `kestro` itself unless the case makes a copy. */
  program: () => string;
  /** The start-up line that tells why nothing was registered. */
  startLine: string;
  /** The line after the preset Ctrl+Super+D was chosen: none when it could be registered. */
  afterPreset: string | null;
  /** Why Control+Shift+J cannot be registered, or none when it can. */
  refusal: string | null;
}

const CASES: Case[] = [
  {
    name: "the window manager grabbed Alt+Space first",
    prepare: (env) => {
      // The rigs' second display runs openbox with its own key bindings, Alt+Space among them.
      env.DISPLAY = process.env.KESTRO_WM_DISPLAY;
    },
    program: () => KESTRO,
    startLine: "shortcut: failed to register 'Alt+Space': the key combination Alt+Space is already grabbed by another program",
    afterPreset: null,
    refusal: null,
  },
  {
    name: "the global-shortcut layer cannot start",
    prepare: () => {},
    program: programWithoutHotkeyModule,
    startLine: "shortcut: failed to register 'Alt+Space': global shortcuts are unavailable: load libkestro_x11.so",
    afterPreset: UNAVAILABLE("Ctrl+Super+D"),
    refusal: "global shortcuts are unavailable: load libkestro_x11.so",
  },
];

describe.skipIf(SKIP_OUTSIDE_RIGS)("a stored shortcut the running application could not register", () => {
  it.each(CASES)("$name: the shortcut step and row say so", async (c) => {
    if (c.name.startsWith("the window manager") && !process.env.KESTRO_WM_DISPLAY) throw new Error("the rigs' window-manager display is not set");
    const running = await RunningApp.start((home, env) => {
      mkdirSync(join(home, "config"), { recursive: true });
      writeFileSync(join(home, "config", "settings.json"), JSON.stringify({ general: { onboardingResumeStep: SHORTCUT_STEP } }));
      c.prepare(env);
    }, c.program());
    scope.app = running;
    await until(() => running.log, (log) => log.includes(c.startLine), "the start-up line", 60_000);

    // The main window resumes on the shortcut step; the settings window's Dictation tab has the row.
    await settled(running, "main", STEP_ALERT, UNAVAILABLE("Alt+Space"), "the step's line");
    await running.invoke("main", "open_settings_window");
    await until(() => running.page("settings"), Boolean, "the settings page", 60_000);
    await running.evaluate("settings", clickOn("#settings-tab-dictation"));
    await settled(running, "settings", ROW_ALERT, UNAVAILABLE("Alt+Space"), "the row's line");
    expect(await running.evaluate<string | null>("settings", textOf("[data-row='activationShortcut'] .recorder-control > button:first-child"))).toBe("Alt + Space");

    // Nothing is held, and recording does not change that.
    expect(await running.invoke("settings", "active_shortcut")).toBeNull();
    expect(await running.invoke("settings", "suspend_shortcut_recording")).toBeNull();
    expect(await running.invoke("settings", "restore_shortcut_recording")).toBeNull();

    // Another shortcut, chosen in the step: registered, the line goes; refused, it names the new one.
    await running.evaluate("main", `([...document.querySelectorAll(".presets .preset")].find((b) => b.textContent === "Ctrl+Super+D").click(), true)`);
    await until(() => running.settingsFile().dictation?.shortcut, (shortcut) => shortcut?.accelerator === (c.afterPreset === null ? "Control+Command+D" : "Alt+Space"), "the stored shortcut", 60_000);
    await settled(running, "main", STEP_ALERT, c.afterPreset, "the step's line after the preset");
    expect(await running.invoke("main", "active_shortcut")).toBe(c.afterPreset === null ? "Control+Command+D" : null);

    if (c.refusal === null) return;
    // Each command answers as for a registration the system refuses, from a page and forwarded alike.
    const refused = `shortcut conflict: could not register 'Control+Shift+J': ${c.refusal}`;
    await expect(running.invoke("settings", "set_shortcut", { accelerator: "Control+Shift+J" })).rejects.toThrow(refused);
    expect(await running.invoke("settings", "clear_shortcut")).toBeNull();
    const set = forwarded(running, { command: "set_shortcut", args: { accelerator: "Control+Shift+J" } });
    expect(set.ok).toBe(false);
    expect(set.error).toContain(refused);
    const cleared = forwarded(running, { command: "clear_shortcut" });
    expect(cleared.ok).toBe(true);
    expect(running.settingsFile().dictation.shortcut).toMatchObject({ enabled: false });
  });
});

describe.skipIf(SKIP_OUTSIDE_RIGS)("the status HUD when the window manager holds Alt+Space", () => {
  it("with no tray icon shown, says to stop from the Kestro window, and names the shortcut once one is held", async () => {
    if (!process.env.KESTRO_WM_DISPLAY) throw new Error("the rigs' window-manager display is not set");
    scope.cleanups.push(loadTestMicrophone(MICROPHONE));
    const running = await RunningApp.start((_home, env) => {
      env.DISPLAY = process.env.KESTRO_WM_DISPLAY;
    });
    scope.app = running;
    await until(() => running.log, (log) => log.includes("shortcut: failed to register 'Alt+Space'"), "the start-up line", 60_000);
    running.installGeneratedModel("transducer", PARAKEET);
    running.headless({ command: "update_settings", args: { patch: { general: { showStatusOverlay: true }, dictation: { inputDeviceId: MICROPHONE } } } });
    expect(running.settingsFile().dictation.shortcut).toMatchObject({ enabled: true });

    await running.invoke("main", "toggle_dictation");
    await running.engineRecording(true);
    const hud = "status-hud";
    const shown = `({ visibility: document.visibilityState, title: ${textOf(".hud-title")}, subtitle: ${textOf(".hud-subtitle")} })`;
    const listening = (subtitle: string) => (now: object) => JSON.stringify(now) === JSON.stringify({ visibility: "visible", title: "Listening…", subtitle });
    await until(() => running.evaluate<object>(hud, shown), listening("Stop from the Kestro window"), "the HUD without a shortcut or a tray icon");
    expect(OTHER_DESKTOP_PARTS.exec(await running.evaluate<string>(hud, "document.body.innerText"))?.[0]).toBeUndefined();

    // A combination no one holds, set while the dictation runs: the HUD names it.
    running.headless({ command: "set_shortcut", args: { accelerator: "Control+Shift+J" } });
    await until(() => running.evaluate<object>(hud, shown), listening("\u2066Ctrl+Shift+J\u2069 to stop"), "the HUD with the shortcut now held");
    await running.invoke("main", "toggle_dictation");
    await running.engineRecording(false);
  });
});
