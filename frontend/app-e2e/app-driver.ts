// Drives the built `kestro` on the test display: its web views through WebKit's remote inspector
// (WEBKIT_INSPECTOR_HTTP_SERVER, set only here), keys and focus through XTest (xdotool), and native state
// through the headless host, settings.json and the model folders.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeAll } from "vitest";

export const KESTRO = process.env.KESTRO_BINARY ?? "";
export const INSTALL_MODEL = process.env.KESTRO_INSTALL_MODEL ?? "";

// Watchdogs against a hang, not measurements: on a machine busy with other work the application's start,
// its pages and the programs the tests run take many times as long as alone.
const WAIT_WATCHDOG_MS = 120_000;
/** The longest one inspector call may take; page commands awaited through it answer well within it. */
const CALL_WATCHDOG_MS = 60_000;
const PROGRAM_WATCHDOG_MS = 60_000;

// Every application this file started and that still runs: ended with the test process at the latest,
// so that none outlives its test (and holds the shortcut or the display for the next one).
const running = new Set<ChildProcess>();
process.once("exit", () => {
  for (const child of running) child.kill("SIGKILL");
});

/** Why the suite cannot run here, or none. */
export function missingRig(): string | null {
  if (!KESTRO || !INSTALL_MODEL) return "KESTRO_BINARY and KESTRO_INSTALL_MODEL name the built programs";
  if (!process.env.DISPLAY) return "no display (run through scripts/test.sh or the rigs)";
  if (!process.env.PULSE_SERVER) return "no audio server (run through scripts/test.sh or the rigs)";
  if (typeof WebSocket === "undefined") return "Node needs --experimental-websocket";
  return null;
}

/** Whether the suites skip here: only outside the rigs, which make them fail when something is missing. */
export const SKIP_OUTSIDE_RIGS = missingRig() !== null && !process.env.KESTRO_RIGS;

/**
 * The hooks of a file of this suite: the rigs' check before it, and after each test the application
 * in `scope.app` stopped and the cleanups run (last added first).
 */
export function appTestScope(): { app: RunningApp | undefined; cleanups: (() => void)[] } {
  const scope = { app: undefined as RunningApp | undefined, cleanups: [] as (() => void)[] };
  beforeAll(() => {
    const missing = missingRig();
    if (missing && process.env.KESTRO_RIGS) throw new Error(missing);
  });
  afterEach(async () => {
    await scope.app?.stop();
    scope.app = undefined;
    for (const cleanup of scope.cleanups.splice(0).reverse()) cleanup();
  });
  return scope;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => (typeof address === "object" && address ? resolve(address.port) : reject(new Error("no port"))));
    });
  });
}

export async function until<T>(read: () => T | Promise<T>, ok: (value: T) => boolean, what: string, timeoutMs = WAIT_WATCHDOG_MS): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: T | undefined;
  let failure: unknown;
  while (Date.now() < end) {
    try {
      last = await read();
      if (ok(last)) return last;
    } catch (error) {
      failure = error;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${what}; last value ${JSON.stringify(last)}${failure ? `, last error ${String(failure)}` : ""}`);
}

/** One inspector connection to one web view. */
class PageSession {
  private next = 1;
  private readonly waiting = new Map<number, (reply: { result?: any; error?: any }) => void>();
  private targetId: string | undefined;
  private ready: Promise<void>;
  /** The page went away: its window's page is looked for again. */
  closed = false;

  private constructor(private readonly socket: WebSocket) {
    let markReady!: () => void;
    this.ready = new Promise((resolve) => (markReady = resolve));
    socket.onmessage = (event) => {
      const message = JSON.parse(String(event.data));
      if (message.method === "Target.targetCreated" && this.targetId === undefined) {
        this.targetId = message.params.targetInfo.targetId;
        markReady();
      } else if (message.method === "Target.dispatchMessageFromTarget") {
        const inner = JSON.parse(message.params.message);
        this.waiting.get(inner.id)?.(inner);
        this.waiting.delete(inner.id);
      }
    };
    // A page that goes away (its program ended or replaced itself, its web process ended) answers
    // nothing more.
    socket.onclose = () => {
      this.closed = true;
      for (const answer of this.waiting.values()) answer({ error: "the inspector connection closed" });
      this.waiting.clear();
    };
  }

  static async open(url: string): Promise<PageSession> {
    const socket = new WebSocket(url);
    await new Promise<void>((resolve, reject) => {
      socket.onopen = () => resolve();
      socket.onerror = () => reject(new Error(`cannot reach the inspector at ${url}`));
    });
    const session = new PageSession(socket);
    await Promise.race([session.ready, new Promise((_, reject) => setTimeout(() => reject(new Error("no inspector target")), WAIT_WATCHDOG_MS))]);
    return session;
  }

  private call(method: string, params: object): Promise<any> {
    const id = this.next++;
    const reply = new Promise<{ result?: any; error?: any }>((resolve) => {
      this.waiting.set(id, resolve);
      // A page whose web process went away without the inspector closing its connection answers
      // nothing: give up on the session, so that the window's page is looked for again.
      const deadline = setTimeout(() => {
        if (!this.waiting.delete(id)) return;
        this.closed = true;
        resolve({ error: `no answer in ${CALL_WATCHDOG_MS / 1000} s` });
      }, CALL_WATCHDOG_MS);
      deadline.unref();
    });
    this.socket.send(
      JSON.stringify({ id, method: "Target.sendMessageToTarget", params: { targetId: this.targetId, message: JSON.stringify({ id, method, params }) } }),
    );
    return reply.then((answer) => {
      if (answer.error) throw new Error(`${method}: ${JSON.stringify(answer.error)}`);
      return answer.result;
    });
  }

  /** The value of an expression (a promise is awaited); a thrown error rejects. */
  async evaluate<T>(expression: string): Promise<T> {
    const evaluated = await this.call("Runtime.evaluate", { expression, returnByValue: false });
    let result = evaluated.result;
    if (evaluated.wasThrown) throw new Error(`page error: ${result.description}`);
    if (result.objectId) {
      const settled =
        result.className === "Promise" || result.subtype === "promise"
          ? await this.call("Runtime.awaitPromise", { promiseObjectId: result.objectId, returnByValue: true })
          : await this.call("Runtime.callFunctionOn", { objectId: result.objectId, functionDeclaration: "function () { return this; }", returnByValue: true });
      if (settled.wasThrown) throw new Error(`page error: ${JSON.stringify(settled.result)}`);
      result = settled.result;
    }
    return result.value as T;
  }

  close(): void {
    this.socket.close();
  }
}

export class RunningApp {
  private readonly sessions = new Map<string, { path: string; session: PageSession }>();
  private output = "";

  private constructor(
    private readonly program: string,
    readonly home: string,
    readonly env: NodeJS.ProcessEnv,
    private readonly process: ChildProcess,
    private readonly inspector: string,
  ) {
    process.stdout?.on("data", (chunk) => (this.output += String(chunk)));
    process.stderr?.on("data", (chunk) => (this.output += String(chunk)));
  }

  /**
   * Starts `kestro` (or `program`, a copy of it) in a fresh home; `prepare` runs first (models to install,
   * settings to store).
   */
  static async start(prepare: (home: string, env: NodeJS.ProcessEnv) => void = () => {}, program = KESTRO): Promise<RunningApp> {
    const home = mkdtempSync(join(tmpdir(), "kestro-app-e2e-"));
    const port = await freePort();
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, ".config"),
      XDG_DATA_HOME: join(home, ".local", "share"),
      XDG_RUNTIME_DIR: home,
      KESTRO_CONFIG_DIR: join(home, "config"),
      KESTRO_APP_DATA_DIR: join(home, "data"),
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
      NO_AT_BRIDGE: "1",
    };
    try {
      prepare(home, env);
      return await RunningApp.launch(program, home, env, `http://127.0.0.1:${port}`);
    } catch (error) {
      rmSync(home, { recursive: true, force: true });
      throw error;
    }
  }

  /** Starts the application; when its main page does not come, the process is ended before the failure. */
  private static async launch(program: string, home: string, env: NodeJS.ProcessEnv, inspector: string): Promise<RunningApp> {
    // Started through setpriv (util-linux) with a parent-death signal: even a test process that is
    // killed takes its application with it. setpriv executes `kestro` in its place (the same process).
    const child = spawn("setpriv", ["--pdeathsig", "KILL", "--", program], { env, stdio: ["ignore", "pipe", "pipe"] });
    running.add(child);
    child.once("exit", () => running.delete(child));
    const app = new RunningApp(program, home, env, child, inspector);
    const ended = new Promise<never>((_, reject) =>
      child.once("exit", (code, signal) => reject(new Error(`the application ended (${signal ?? code}) before its main window's page came`))),
    );
    ended.catch(() => undefined);
    try {
      await Promise.race([until(() => app.page("main"), Boolean, "the main window's page"), ended]);
    } catch (error) {
      await app.end();
      throw new Error(`${error instanceof Error ? error.message : String(error)}\napplication output:\n${app.log}`);
    }
    return app;
  }

  /** Ends this process and starts the application again over the same home (settings, models). */
  async startAgain(): Promise<RunningApp> {
    await this.end();
    return RunningApp.launch(this.program, this.home, this.env, this.inspector);
  }

  /**
   * Asks the application to restart itself the way a page does, then waits for the new program's main
   * page. The process keeps its id (the shell executes itself again), so this object follows it.
   */
  async restartFromPage(label: string): Promise<void> {
    const output = this.output.length;
    // The command never answers (the program is replaced while it runs), and the evaluation's own answer
    // may be lost with the old program's inspector.
    await this.evaluate(label, `(${bridgeCall("restart_kestro", {})}, true)`).catch(() => undefined);
    this.forgetPages();
    await until(() => this.page("main"), Boolean, "the restarted application's main page");
    if (this.process.exitCode !== null) throw new Error(`the application ended instead of restarting: ${this.output.slice(output)}`);
  }

  /** Lets go of every page's inspector session; the next `page` looks for the windows' pages again. */
  forgetPages(): void {
    for (const { session } of this.sessions.values()) session.close();
    this.sessions.clear();
  }

  get log(): string {
    return this.output;
  }

  /** The application's process id. */
  get pid(): number {
    return this.process.pid ?? 0;
  }

  /** Whether the application's process has ended. */
  get ended(): boolean {
    return this.process.exitCode !== null || this.process.signalCode !== null;
  }

  private async targets(): Promise<string[]> {
    const page = await (await fetch(`${this.inspector}/`)).text();
    return [...page.matchAll(/\/socket\/\d+\/\d+\/WebPage/g)].map((match) => match[0]);
  }

  /** The inspector session of the window with this label (once its page has rendered). */
  async page(label: string): Promise<PageSession> {
    const known = this.sessions.get(label);
    if (known && !known.session.closed) return known.session;
    this.sessions.delete(label);
    const taken = new Set([...this.sessions.values()].map((entry) => entry.path));
    for (const path of await this.targets()) {
      if (taken.has(path)) continue;
      const session = await PageSession.open(`ws://${this.inspector.slice("http://".length)}${path}`);
      const found = await session.evaluate<string | undefined>("window.__KESTRO_WINDOW_LABEL__");
      if (found === label && (await session.evaluate<boolean>("document.querySelector('[data-page]') !== null"))) {
        this.sessions.set(label, { path, session });
        return session;
      }
      session.close();
    }
    throw new Error(`no ${label} window yet`);
  }

  async evaluate<T>(label: string, expression: string): Promise<T> {
    return (await this.page(label)).evaluate<T>(expression);
  }

  /** A command as the window's page sends it over the bridge: its result, or its error text thrown. */
  async invoke<T>(label: string, cmd: string, args: object = {}): Promise<T> {
    const answer = await this.evaluate<{ ok: boolean; result?: T; error?: string }>(label, `${bridgeCall(cmd, args)}.then((text) => JSON.parse(text))`);
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.result as T;
  }

  /** One request to the headless host, which the running application answers as the settings owner. */
  headless<T>(request: object): T {
    const run = spawnSync(KESTRO, ["--kestro-headless-native-host"], { env: this.env, input: JSON.stringify(request), encoding: "utf8", timeout: PROGRAM_WATCHDOG_MS });
    const answer = JSON.parse(run.stdout.trim().split("\n").at(-1) ?? "null");
    if (!answer?.ok) throw new Error(`headless ${JSON.stringify(request)}: ${run.stdout} ${run.stderr}`);
    return answer.result as T;
  }

  /** Installs the generated speech model of `kind` ("transducer", ...) as `modelId` in the application's models folder. */
  installGeneratedModel(kind: string, modelId: string): string {
    const root = this.headless<{ modelsRoot?: string }>({ command: "model_status" }).modelsRoot;
    if (!root) throw new Error("the application reports no models folder");
    const install = spawnSync(INSTALL_MODEL, [root, kind, modelId], { encoding: "utf8", timeout: PROGRAM_WATCHDOG_MS });
    if (install.status !== 0) throw new Error(`install the generated model: ${install.stderr}`);
    return root;
  }

  /** Waits until the engine reports `recording` (dictation running or not). */
  async engineRecording(recording: boolean): Promise<void> {
    await until(() => this.headless<{ recording: boolean }>({ command: "engine_status" }).recording, (value) => value === recording, `recording ${recording}`);
  }

  settingsFile(): any {
    return JSON.parse(readFileSync(join(this.home, "config", "settings.json"), "utf8"));
  }

  /**
   * A real pointer click (XTest) at the middle of the first element `selector` finds (with exactly this text,
   * when given) in the window with this label; its X window is the visible window of the process with the
   * page's size.
   */
  async pointerClick(label: string, selector: string, text?: string): Promise<void> {
    const target = await this.evaluate<{ x: number; y: number; width: number; height: number } | null>(
      label,
      `(() => {
        const text = ${JSON.stringify(text ?? null)};
        const element = [...document.querySelectorAll(${JSON.stringify(selector)})].find((e) => text === null || e.textContent === text);
        if (!element) return null;
        element.scrollIntoView({ block: "nearest" });
        const box = element.getBoundingClientRect();
        return { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2), width: innerWidth, height: innerHeight };
      })()`,
    );
    if (!target) throw new Error(`nothing in the ${label} window matches ${selector}${text === undefined ? "" : ` with the text ${text}`}`);
    const window = this.xWindowSized(target.width, target.height);
    xdotool(["mousemove", "--window", window, String(target.x), String(target.y), "click", "1"]);
  }

  private xWindowSized(width: number, height: number): string {
    const windows = xdotool(["search", "--onlyvisible", "--pid", String(this.process.pid)]).trim().split("\n");
    for (const window of windows) {
      const geometry = Object.fromEntries(
        xdotool(["getwindowgeometry", "--shell", window])
          .trim()
          .split("\n")
          .map((line) => line.split("=")),
      );
      if (Number(geometry.WIDTH) === width && Number(geometry.HEIGHT) === height) return window;
    }
    throw new Error(`no visible ${width}×${height} window of the application`);
  }

  /** The X window of the window with this label (the visible one with its page's size), focused. */
  async focusPageWindow(label: string): Promise<void> {
    const size = await this.evaluate<{ width: number; height: number }>(label, "({ width: innerWidth, height: innerHeight })");
    xdotool(["windowfocus", "--sync", this.xWindowSized(size.width, size.height)]);
  }

  /** The X window with this title, focused for XTest input. */
  focusWindow(title: string): void {
    const found = xdotool(["search", "--name", `^${title}$`]).trim().split("\n")[0];
    if (!found) throw new Error(`no X window named ${title}`);
    xdotool(["windowfocus", "--sync", found]);
  }

  /** Ends the process (SIGTERM, then SIGKILL after 5 s) and keeps its home. */
  private async end(): Promise<void> {
    this.forgetPages();
    if (this.process.exitCode === null && this.process.signalCode === null) {
      const exited = new Promise((resolve) => this.process.once("exit", resolve));
      this.process.kill("SIGTERM");
      const killer = setTimeout(() => this.process.kill("SIGKILL"), 5_000);
      await exited;
      clearTimeout(killer);
    }
  }

  async stop(): Promise<void> {
    await this.end();
    rmSync(this.home, { recursive: true, force: true });
  }
}

/** The page-side expression of one bridge command (a promise of the answer's text). */
function bridgeCall(cmd: string, args: object): string {
  return `window.webkit.messageHandlers.kestro.postMessage(${JSON.stringify(JSON.stringify({ cmd, args }))})`;
}

/** Page expressions: the text of the first element a selector finds (null without one), and a click on it. */
export const textOf = (selector: string) => `document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`;
export const clickOn = (selector: string) => `(document.querySelector(${JSON.stringify(selector)}).click(), true)`;

/** xdotool on the test's display, or on `display` (the rigs' window-manager display). */
export function xdotool(args: string[], display?: string): string {
  const env = display ? { ...process.env, DISPLAY: display } : process.env;
  const run = spawnSync("xdotool", args, { encoding: "utf8", timeout: PROGRAM_WATCHDOG_MS, env });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${run.stderr}`);
  return run.stdout;
}

/** A silent microphone of its own on the test audio server, named `description`. */
export function loadTestMicrophone(description: string): () => void {
  const load = spawnSync("pactl", ["load-module", "module-null-source", `source_name=${description.toLowerCase()}`, `description=${description}`], {
    encoding: "utf8",
    timeout: PROGRAM_WATCHDOG_MS,
  });
  if (load.status !== 0) throw new Error(`pactl load-module: ${load.stderr}`);
  const module = load.stdout.trim();
  return () => void spawnSync("pactl", ["unload-module", module], { timeout: PROGRAM_WATCHDOG_MS });
}
