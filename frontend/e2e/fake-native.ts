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

const CONTENT_TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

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

export class FakeNative {
  settings: Json = structuredClone(DEFAULT_SETTINGS);
  hudMode: "listening" | "transcribing" | null = null;
  drags = 0;
  private readonly pages = new Map<Page, string>();

  private constructor(
    readonly browser: Browser,
    readonly context: BrowserContext,
  ) {}

  static async start(): Promise<FakeNative> {
    const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
    const context = await browser.newContext({ viewport: { width: 760, height: 600 } });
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

  private async answer(label: string, handler: string, message: string): Promise<string> {
    const { cmd, op, args } = JSON.parse(message) as { cmd?: string; op?: string; args: { [key: string]: Json } };
    try {
      const result = handler === "kestro" ? await this.command(label, cmd ?? "", args) : this.shell(op ?? "");
      return JSON.stringify({ ok: true, result });
    } catch (error) {
      return JSON.stringify({ ok: false, error: String(error) });
    }
  }

  private async command(label: string, cmd: string, args: { [key: string]: Json }): Promise<Json> {
    switch (cmd) {
      case "get_settings":
        return this.settings;
      case "update_settings":
        return this.changeSettings(args.patch ?? {}, label);
      case "status_hud_state":
        return this.hudMode;
      default:
        throw `unknown command: ${cmd}`;
    }
  }

  private shell(op: string): null {
    if (op === "start_dragging") this.drags += 1;
    return null;
  }

  async close(): Promise<void> {
    await this.browser.close();
  }
}
