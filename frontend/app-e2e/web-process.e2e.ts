// The running application when the web process that draws its pages ends (a crash, or the out-of-memory
// killer): every window loads its page again, the pages reach the application and hear its events again,
// and the status HUD shows the next dictation. On the rigs' display with a window manager.
import { readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { appTestScope, loadTestMicrophone, RunningApp, SKIP_OUTSIDE_RIGS, textOf, until } from "./app-driver";

const PARAKEET = "parakeet-tdt-0.6b-v3-int8";
const MICROPHONE = `KestroCrashMic${process.pid}`;
const scope = appTestScope();

/** What each window's page draws once it has rendered. */
const RENDERED: Record<string, string> = { main: ".hero-title", settings: "[data-tab]", "status-hud": ".hud-pill" };

/** The web engine's running page processes among the descendants of `root` (the name is cut to 15 characters). */
function webProcessesUnder(root: number): number[] {
  const parents = new Map<number, number>();
  const names = new Map<number, string>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      // pid (comm) state ppid ...: the name may hold blanks and parentheses.
      const close = stat.lastIndexOf(")");
      const [state, parent] = stat.slice(close + 2).split(" ");
      // One that ended and waits to be reaped does not count.
      if (state === "Z") continue;
      names.set(Number(entry), stat.slice(stat.indexOf("(") + 1, close));
      parents.set(Number(entry), Number(parent));
    } catch {
      // Ended meanwhile.
    }
  }
  const under = (pid: number): boolean => {
    for (let parent = parents.get(pid); parent !== undefined && parent > 1; parent = parents.get(parent)) {
      if (parent === root) return true;
    }
    return false;
  };
  return [...names].filter(([pid, name]) => name.startsWith("WebKitWebProces") && under(pid)).map(([pid]) => pid);
}

const rendered = (running: RunningApp, label: string) =>
  until(() => running.evaluate<boolean>(label, `document.querySelector(${JSON.stringify(RENDERED[label])}) !== null`), Boolean, `the ${label} page's content`);

const HUD = "status-hud";

/** Dictation toggled from the main window's page, and the HUD shown with its title, or hidden. */
async function toggleDictation(running: RunningApp, recording: boolean): Promise<void> {
  await running.invoke("main", "toggle_dictation");
  await running.engineRecording(recording);
  await hudShows(running, recording ? "Listening…" : null);
}

async function hudShows(running: RunningApp, title: string | null): Promise<void> {
  const seen = `({ visibility: document.visibilityState, title: ${textOf(".hud-title")} })`;
  if (title === null) {
    await until(() => running.evaluate<string>(HUD, "document.visibilityState"), (visibility) => visibility === "hidden", "the HUD hidden");
    return;
  }
  await until(
    () => running.evaluate<object>(HUD, seen),
    (now) => JSON.stringify(now) === JSON.stringify({ visibility: "visible", title }),
    `the HUD shown, ${title}`,
  );
}

describe.skipIf(SKIP_OUTSIDE_RIGS)("the pages after their web process ended", () => {
  it.each([
    ["while no dictation runs", false],
    ["during a dictation", true],
  ])("%s: each window loads its page again, reaches the application and hears its events; the HUD shows dictation", async (_name, dictating) => {
    scope.cleanups.push(loadTestMicrophone(MICROPHONE));
    scope.app = await RunningApp.start((_home, env) => {
      env.DISPLAY = process.env.KESTRO_WM_DISPLAY;
    });
    const running = scope.app;
    running.installGeneratedModel("transducer", PARAKEET);
    running.headless({ command: "update_settings", args: { patch: { general: { showStatusOverlay: true }, dictation: { inputDeviceId: MICROPHONE } } } });
    await running.invoke("main", "open_settings_window");
    for (const label of Object.keys(RENDERED)) await rendered(running, label);
    if (dictating) await toggleDictation(running, true);

    const killed = webProcessesUnder(running.pid);
    expect(killed.length).toBeGreaterThan(0);
    for (const pid of killed) process.kill(pid, "SIGKILL");
    // A line for each window once the application has seen it, then each page anew, the three again in
    // one web process.
    for (const label of Object.keys(RENDERED)) {
      const line = `desktop shell: the web process of the ${label} window ended (crashed or killed); loading its page again`;
      await until(() => running.log, (log) => log.includes(line), `the line for the ${label} window`);
    }
    running.forgetPages();
    for (const label of Object.keys(RENDERED)) await rendered(running, label);
    const now = await until(() => webProcessesUnder(running.pid), (pids) => pids.length === 1, "one web process");
    expect(killed).not.toContain(now[0]);
    // The HUD of a running dictation is shown again with its state.
    if (dictating) await hudShows(running, "Listening…");

    // Their events: a change made elsewhere reaches every page.
    running.headless({ command: "update_settings", args: { patch: { general: { appearance: "dark" } } } });
    for (const label of Object.keys(RENDERED)) {
      await until(() => running.evaluate<string | undefined>(label, "document.documentElement.dataset.theme"), (theme) => theme === "dark", `the ${label} page in the dark theme`);
    }

    // The next dictation, from the main window's page: the HUD shows it, then goes.
    if (dictating) await toggleDictation(running, false);
    await toggleDictation(running, true);
    await toggleDictation(running, false);
  });
});
