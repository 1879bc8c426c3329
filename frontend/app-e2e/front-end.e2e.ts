// The web front end inside the running application on the test display: each window's page comes from the
// embedded asset table with the content types its files need, a settings change made by another process
// reaches the open pages, and the status HUD follows dictation.
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { appTestScope, loadTestMicrophone, RunningApp, SKIP_OUTSIDE_RIGS, textOf, until } from "./app-driver";

// The front end the application embeds (ctest names it; by default the build's own output).
const DIST = process.env.KESTRO_FRONTEND_DIST ?? join(import.meta.dirname, "..", "dist");
const ORIGIN = "kestro-app://localhost";
const PARAKEET = "parakeet-tdt-0.6b-v3-int8";
const MICROPHONE = `KestroHudMic${process.pid}`;
// The HUD names the shortcut the application holds: one that no other program on the shared display grabs.
const HUD_SHORTCUT = "Control+Alt+Shift+H";
const scope = appTestScope();

async function start(): Promise<RunningApp> {
  scope.app = await RunningApp.start();
  return scope.app;
}

async function openSettings(running: RunningApp): Promise<void> {
  await running.invoke("main", "open_settings_window");
  await until(() => running.page("settings"), Boolean, "the settings page");
}

interface LoadedPage {
  url: string;
  label: string;
  page: string | null;
  index: string;
}

/** Where a window's document came from, which page it routed to, and the origin's index.html as it answers. */
function loadedPage(running: RunningApp, label: string): Promise<LoadedPage> {
  return running.evaluate<LoadedPage>(
    label,
    `(async () => ({
      url: location.href,
      label: window.__KESTRO_WINDOW_LABEL__,
      page: document.querySelector("[data-page]")?.dataset.page ?? null,
      index: await (await fetch("/index.html")).text(),
    }))()`,
  );
}

interface Served {
  path: string;
  status: number;
  type: string | null;
  bytes: number;
}

// The locales' texts, which the page fetches itself: the script names the file.
const LOCALE_TEXTS = readdirSync(join(DIST, "assets")).find((file) => file.startsWith("locale-texts-"));

/**
 * The module script, the style sheets, the locales' texts and every font file of the page's font faces
 * (the build inlines the smallest ones as data URLs, which are not files), each fetched through the app's
 * scheme.
 */
function servedFiles(running: RunningApp, label: string): Promise<Served[]> {
  return running.evaluate<Served[]>(
    label,
    `(async () => {
      const urls = new Set([...document.querySelectorAll("script[src], link[rel=stylesheet]")].map((e) => e.src || e.href));
      urls.add(new URL(${JSON.stringify(`/assets/${LOCALE_TEXTS}`)}, location.href).href);
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
          if (!(rule instanceof CSSFontFaceRule)) continue;
          for (const match of rule.style.getPropertyValue("src").matchAll(/url\\("?([^")]+)"?\\)/g)) {
            const url = new URL(match[1], sheet.href ?? location.href);
            if (url.protocol === location.protocol) urls.add(url.href);
          }
        }
      }
      return Promise.all([...urls].map(async (url) => {
        const response = await fetch(url);
        return { path: new URL(url).pathname, status: response.status, type: response.headers.get("content-type"), bytes: (await response.arrayBuffer()).byteLength };
      }));
    })()`,
  );
}

const EXPECTED_TYPES: Record<string, string> = {
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

const extension = (path: string) => path.slice(path.lastIndexOf("."));

/** The states of the page's "Inter Variable" faces whose character range holds `symbol`. */
const keySymbolFaces = (symbol: string) => `[...document.fonts]
  .filter((face) => face.family.replaceAll('"', "") === "Inter Variable")
  .filter((face) => face.unicodeRange.split(",").some((item) => {
    const [first, last = first] = item.trim().slice(2).split("-").map((bound) => parseInt(bound, 16));
    return first <= ${symbol.codePointAt(0)} && ${symbol.codePointAt(0)} <= last;
  }))
  .map((face) => face.status)`;

describe.skipIf(SKIP_OUTSIDE_RIGS)("the front end in the running application", () => {
  it("each of the three windows loads its own page of the embedded front end, styled and in its fonts", async () => {
    const running = await start();
    await openSettings(running);
    const embeddedIndex = readFileSync(join(DIST, "index.html"), "utf8");
    for (const [label, rendered] of [
      ["main", ".hero-title"],
      ["settings", "[data-tab]"],
      // Built hidden at the start, its page loaded before the first dictation.
      ["status-hud", ".hud-pill"],
    ]) {
      await until(() => running.evaluate<boolean>(label, `document.querySelector(${JSON.stringify(rendered)}) !== null`), Boolean, `the ${label} page's content`);
      const loaded = await loadedPage(running, label);
      expect(loaded).toMatchObject({ label, page: label });
      expect(loaded.url.startsWith(`${ORIGIN}/index.html`)).toBe(true);
      expect(loaded.index).toBe(embeddedIndex);
      // The style sheet is applied (the root's font stack and the page's fixed layout) and a font of the
      // table is in use.
      const styled = await running.evaluate<{ font: string; overflow: string; loadedFonts: string[] }>(
        label,
        `document.fonts.ready.then(() => ({
          font: getComputedStyle(document.body).fontFamily,
          overflow: getComputedStyle(document.body).overflow,
          loadedFonts: [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replaceAll('"', "")),
        }))`,
      );
      expect(styled.font.startsWith('"Inter Variable"')).toBe(true);
      expect(styled.overflow).toBe("hidden");
      expect(styled.loadedFonts).toContain("Inter Variable");
    }
  });

  it("the script, the style sheet, the locales' texts and all seventeen font files answer with their content types and their whole contents", async () => {
    const running = await start();
    const served = await servedFiles(running, "main");
    expect(served.filter((file) => extension(file.path).startsWith(".woff"))).toHaveLength(17);
    expect(new Set(served.map((file) => extension(file.path)))).toEqual(new Set(Object.keys(EXPECTED_TYPES)));
    for (const file of served) {
      expect({ path: file.path, status: file.status, type: file.type, bytes: file.bytes }).toEqual({
        path: file.path,
        status: 200,
        type: EXPECTED_TYPES[extension(file.path)],
        bytes: statSync(join(DIST, file.path)).size,
      });
    }
  });

  it("a settings change made through the headless host reaches both open pages: language, direction and theme", async () => {
    const running = await start();
    await openSettings(running);
    const arabic = JSON.parse(readFileSync(join(import.meta.dirname, "..", "src", "i18n", "locales", "ar.json"), "utf8"));
    running.headless({ command: "update_settings", args: { patch: { general: { interfaceLanguage: "ar", appearance: "dark" } } } });
    const look = `({ lang: document.documentElement.lang, dir: document.documentElement.dir, theme: document.documentElement.dataset.theme })`;
    for (const label of ["main", "settings"]) {
      await until(() => running.evaluate<object>(label, look), (seen) => JSON.stringify(seen) === JSON.stringify({ lang: "ar", dir: "rtl", theme: "dark" }), `the ${label} page in Arabic, dark`);
    }
    expect(await running.evaluate<string | null>("main", textOf(".hero-title"))).toBe(arabic["onboarding.welcome.title"]);
    expect(await running.evaluate<string | null>("settings", textOf("#settings-tab-general"))).toBe(arabic["settings.tabs.general"]);
  });

  it("the status HUD loads its page and shows Listening… while dictation runs", async () => {
    scope.cleanups.push(loadTestMicrophone(MICROPHONE));
    scope.app = await RunningApp.start((home) => {
      mkdirSync(join(home, "config"), { recursive: true });
      writeFileSync(join(home, "config", "settings.json"), JSON.stringify({ dictation: { shortcut: { enabled: true, accelerator: HUD_SHORTCUT } } }));
    });
    const running = scope.app;
    await until(() => running.invoke("main", "active_shortcut"), (held) => held === HUD_SHORTCUT, "the shortcut held");
    running.installGeneratedModel("transducer", PARAKEET);
    running.headless({ command: "update_settings", args: { patch: { general: { showStatusOverlay: true }, dictation: { inputDeviceId: MICROPHONE } } } });
    await running.invoke("main", "toggle_dictation");
    await running.engineRecording(true);
    const hud = "status-hud";
    const seen = `({ visibility: document.visibilityState, title: document.querySelector(".hud-title")?.textContent, subtitle: document.querySelector(".hud-subtitle")?.textContent })`;
    await until(
      () => running.evaluate<object>(hud, seen),
      (now) => JSON.stringify(now) === JSON.stringify({ visibility: "visible", title: "Listening…", subtitle: "\u2066Ctrl+Alt+Shift+H\u2069 to stop" }),
      "the HUD shown, listening",
    );
    expect(await running.invoke(hud, "status_hud_state")).toBe("listening");
    // The shortcut is drawn from the shipped faces, not from a system face looked up for it.
    expect(await running.evaluate<string[]>(hud, keySymbolFaces("S"))).toEqual(["loaded"]);
    expect(await loadedPage(running, hud)).toMatchObject({ label: hud, page: hud });
    expect(await running.evaluate<string | undefined>(hud, "document.documentElement.dataset.window")).toBe(hud);
    await running.invoke("main", "toggle_dictation");
    await running.engineRecording(false);
    await until(() => running.evaluate<string>(hud, "document.visibilityState"), (visibility) => visibility === "hidden", "the HUD hidden");
  });
});
