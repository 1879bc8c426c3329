// One fake desktop shell in Node for every page of a test: the pages reach it through the same wire as
// the real shell (native-ipc.js installed at document start, the `kestro` and `kestroShell` handlers),
// and it delivers events to every page by calling `__KESTRO_IPC__.emit`, as the shell does.
import { readFileSync } from "node:fs";
import { extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { inject } from "vitest";

const NATIVE_IPC = readFileSync(fileURLToPath(new URL("../src/core/native-ipc.js", import.meta.url)), "utf8");
export const ORIGIN = "http://kestro.test";
// The browser's start, navigations and waits for elements: a watchdog against a hang, long enough for a
// machine busy with other work.
const BROWSER_WATCHDOG_MS = 120_000;

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

function mergePatch(target: Json, patch: Json): Json {
  if (typeof patch !== "object" || patch === null || Array.isArray(patch)) return patch;
  const result: { [key: string]: Json } =
    typeof target === "object" && target !== null && !Array.isArray(target) ? { ...target } : {};
  for (const [key, value] of Object.entries(patch)) {
    if (value === null) delete result[key];
    else result[key] = mergePatch(result[key] ?? null, value);
  }
  return result;
}

export const DEFAULT_SETTINGS: Json = {
  schemaVersion: 1,
  general: { appearance: "auto", interfaceLanguage: "system", showStatusOverlay: true },
  dictation: { shortcut: { enabled: true, accelerator: null }, language: "en" },
};

const PARAKEET = "parakeet-tdt-0.6b-v3-int8";

/** The speech models as `model_status` lists them, from the front end's copy of the catalogue. */
const CATALOGUE = JSON.parse(
  readFileSync(fileURLToPath(new URL("../src/controls/model-catalogue.json", import.meta.url)), "utf8"),
) as { speechModels: { id: string; name: string; modelType: string; format: string; totalSize: number; languages: string[]; downloadable?: boolean }[] };

export interface CommandCall {
  label: string;
  cmd: string;
  args: { [key: string]: Json };
}

type Handler = (args: { [key: string]: Json }, label: string) => Json | Promise<Json>;

export class FakeNative {
  settings: Json = structuredClone(DEFAULT_SETTINGS);
  hudMode: "listening" | "transcribing" | null = null;
  drags = 0;
  /** The shortcut the system grabs: the current accelerator unless suspended. */
  shortcut = { current: "Alt+Space" as string | null, suspended: false };
  /** Accelerators another application holds. */
  readonly refusedAccelerators = new Set<string>();
  readonly installedModels = new Set<string>();
  modelsRoot = "/home/tester/.local/share/kestro/models";
  smartTurnState = "available";
  devices: Json = [
    { id: "Built-in Microphone", name: "Built-in Microphone", isDefault: true },
    { id: "USB Headset", name: "USB Headset", isDefault: false },
  ];
  permissions: { [kind: string]: string } = { microphone: "granted", accessibility: "notDetermined" };
  /** Whether a tray host shows the application's icon (a desktop without one answers false). */
  trayShown = true;
  /** The system-settings links find no settings panel to open, as on a desktop without one. */
  noSettingsPanel = false;
  /** The web links' opener fails, as the shell answers when xdg-open is missing or finds no browser. */
  noBrowser = false;
  updater: Json = { currentVersion: "0.0.0-e2e", status: "idle", availableVersion: null, notes: null };
  readonly calls: CommandCall[] = [];
  readonly openedUrls: string[] = [];
  closes = 0;
  /** Commands a test answers itself (a download it scripts, a failure). */
  readonly overrides = new Map<string, Handler>();
  private readonly pages = new Map<Page, string>();

  private constructor(
    readonly browser: Browser,
    readonly context: BrowserContext,
  ) {}

  /** A browser of its own; it is closed again when its set-up fails. */
  static async start(): Promise<FakeNative> {
    const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"], timeout: BROWSER_WATCHDOG_MS });
    try {
      return await FakeNative.around(browser);
    } catch (error) {
      await browser.close();
      throw error;
    }
  }

  private static async around(browser: Browser): Promise<FakeNative> {
    const context = await browser.newContext({ viewport: { width: 760, height: 600 } });
    context.setDefaultTimeout(BROWSER_WATCHDOG_MS);
    const fake = new FakeNative(browser, context);
    await context.route(`${ORIGIN}/**`, async (route) => {
      const path = new URL(route.request().url()).pathname;
      const file = join(inject("e2eDist"), path === "/" ? "index.html" : path);
      try {
        await route.fulfill({ body: readFileSync(file), contentType: CONTENT_TYPES[extname(file)] ?? "application/octet-stream" });
      } catch {
        await route.fulfill({ status: 404, body: "" });
      }
    });
    await context.exposeBinding("__kestroFakeNative", ({ page }, handler: string, message: string) =>
      fake.answer(fake.pages.get(page) ?? "", handler, message),
    );
    return fake;
  }

  /** A window of the shell: the label's page-side object, then the page. */
  async open(label: string, query = "", size = { width: 760, height: 600 }): Promise<Page> {
    const page = await this.context.newPage();
    await page.setViewportSize(size);
    this.pages.set(page, label);
    page.on("close", () => this.pages.delete(page));
    await page.addInitScript({
      content: `(${NATIVE_IPC})(${JSON.stringify(label)}, "0.0.0-e2e");
        window.webkit = { messageHandlers: {
          kestro: { postMessage: (m) => window.__kestroFakeNative("kestro", m) },
          kestroShell: { postMessage: (m) => window.__kestroFakeNative("kestroShell", m) },
        } };`,
    });
    page.on("pageerror", (error) => console.error(`[${label}] ${error.message}`));
    await page.goto(`${ORIGIN}/index.html${query}`);
    return page;
  }

  /** A page outside the shell: no page-side object at all. */
  async openBare(query = "", colorScheme: "light" | "dark" = "light"): Promise<Page> {
    const page = await this.context.newPage();
    await page.emulateMedia({ colorScheme });
    await page.goto(`${ORIGIN}/index.html${query}`);
    return page;
  }

  async emit(event: string, payload: Json): Promise<void> {
    await Promise.all(
      [...this.pages.keys()].map((page) =>
        page.evaluate(
          ({ name, payloadJson }) => (window as any).__KESTRO_IPC__?.emit(name, JSON.parse(payloadJson)),
          { name: event, payloadJson: JSON.stringify(payload) },
        ),
      ),
    );
  }

  async changeSettings(patch: Json, origin: string): Promise<Json> {
    this.settings = mergePatch(this.settings, patch);
    await this.emit("settings-changed", { settings: this.settings, origin });
    return this.settings;
  }

  /** The accelerator the system listens to now; none while a recording holds it suspended. */
  get grabbed(): string | null {
    return this.shortcut.suspended ? null : this.shortcut.current;
  }

  callsOf(cmd: string): CommandCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  modelStatus(): Json {
    const models = CATALOGUE.speechModels.map((model, index) => {
      const present = this.installedModels.has(model.id);
      // As the program reports it: a model whose digests it does not know is never offered.
      const downloadable = model.downloadable !== false;
      return {
        id: model.id,
        name: model.name,
        modelType: model.modelType,
        format: model.format,
        state: present ? "present" : downloadable ? "absent" : "unavailable",
        totalSize: model.totalSize,
        modelPath: `${this.modelsRoot}/${model.id}`,
        languages: model.languages,
        primary: index === 0,
        canDownload: !present && downloadable,
        canRetry: false,
      };
    });
    const primary = models[0]!;
    return { state: primary.state, id: PARAKEET, totalSize: primary.totalSize, modelsRoot: this.modelsRoot, models };
  }

  private smartTurnStatus(): Json {
    const installed = this.smartTurnState === "installed";
    return {
      kind: "smartTurn",
      modelId: "smart-turn-v3.2-cpu",
      state: this.smartTurnState,
      totalSize: 8_679_182,
      canDownload: this.smartTurnState === "available",
      canRetry: false,
      ...(installed ? { modelPath: `${this.modelsRoot}/smart-turn-v3.2-cpu` } : {}),
    };
  }

  private setShortcut(accelerator: string): null {
    if (accelerator === this.shortcut.current && !this.shortcut.suspended) return null;
    if (this.refusedAccelerators.has(accelerator)) {
      this.shortcut.suspended = false;
      throw `shortcut conflict: could not register '${accelerator}': taken by another application`;
    }
    this.shortcut = { current: accelerator, suspended: false };
    return null;
  }

  private readonly handlers: Record<string, Handler> = {
    get_settings: () => this.settings,
    update_settings: (args, label) => this.changeSettings(args.patch ?? {}, label),
    status_hud_state: () => this.hudMode,
    suspend_shortcut_recording: () => {
      if (this.shortcut.current !== null) this.shortcut.suspended = true;
      return null;
    },
    restore_shortcut_recording: () => {
      this.shortcut.suspended = false;
      return null;
    },
    set_shortcut: (args) => this.setShortcut(String(args.accelerator)),
    clear_shortcut: () => {
      this.shortcut = { current: null, suspended: false };
      return null;
    },
    active_shortcut: () => this.shortcut.current,
    tray_state: () => ({ shown: this.trayShown }),
    list_input_devices: () => this.devices,
    microphone_status: () => this.permissions.microphone ?? "unsupported",
    accessibility_status: () => this.permissions.accessibility ?? "unsupported",
    request_microphone: () => this.permissions.microphone ?? "unsupported",
    request_accessibility: () => this.permissions.accessibility ?? "unsupported",
    model_status: () => this.modelStatus(),
    remove_model: (args) => {
      this.installedModels.delete(String(args.modelId));
      return this.modelStatus();
    },
    download_model: () => {
      throw "download_model is scripted by the test";
    },
    cancel_model_download: () => null,
    show_models_folder: () => null,
    smart_turn_model_status: () => this.smartTurnStatus(),
    remove_smart_turn_model: () => {
      this.smartTurnState = "available";
      return this.smartTurnStatus();
    },
    download_smart_turn_model: () => {
      throw "download_smart_turn_model is scripted by the test";
    },
    cancel_smart_turn_model_download: () => null,
    updater_status: () => this.updater,
    check_for_updates: () => this.updater,
    download_update: () => this.updater,
    // An installation that returns instead of restarting.
    restart_to_update: () => null,
  };

  private async answer(label: string, handler: string, message: string): Promise<string> {
    const { cmd, op, args } = JSON.parse(message) as { cmd?: string; op?: string; args: { [key: string]: Json } };
    try {
      const result = handler === "kestro" ? await this.command(label, cmd ?? "", args ?? {}) : this.shell(op ?? "", args ?? {});
      return JSON.stringify({ ok: true, result });
    } catch (error) {
      return JSON.stringify({ ok: false, error: String(error) });
    }
  }

  private async command(label: string, cmd: string, args: { [key: string]: Json }): Promise<Json> {
    this.calls.push({ label, cmd, args });
    const handler = this.overrides.get(cmd) ?? (Object.hasOwn(this.handlers, cmd) ? this.handlers[cmd] : undefined);
    if (!handler) throw `unknown command: ${cmd}`;
    return handler(args, label);
  }

  private shell(op: string, args: { [key: string]: Json }): null {
    if (op === "start_dragging") this.drags += 1;
    if (op === "close_window") this.closes += 1;
    if (op === "open_url") {
      this.openedUrls.push(String(args.url));
      // As the shell answers on a desktop without a settings panel.
      if (this.noSettingsPanel && String(args.url).startsWith("x-apple.systempreferences:")) throw `no settings panel on this desktop for ${args.url}`;
      if (this.noBrowser && String(args.url).startsWith("https:")) throw `could not open ${args.url}: xdg-open exited with exit status: 3`;
    }
    return null;
  }

  async close(): Promise<void> {
    await this.browser.close();
  }
}
