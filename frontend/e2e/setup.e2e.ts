// The setup assistant and the home view in the browser, against the fake shell.
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { ENGLISH, type TextKey } from "../src/i18n/en-US";
import { LOCALES, type LocaleCode } from "../src/i18n/locales";
import { axeViolations } from "./axe";
import { FakeNative } from "./fake-native";
import { SetupFake } from "./fake-setup";
import { findOverflows } from "./overflow";

const ARTIFACTS = process.env.KESTRO_E2E_ARTIFACTS ?? join(import.meta.dirname, "..", "test-results");
const WHISPER = "whisper-large-v3-turbo-int8";
const SMART_TURN = "smart-turn-v3.2-cpu";

let native: FakeNative;
let setup: SetupFake;
beforeEach(async () => {
  native = await FakeNative.start();
  setup = new SetupFake(native);
});
afterEach(async () => {
  await native.close();
});

const counter = (page: Page) => page.locator(".step-counter").textContent();
const subtitle = (page: Page) => page.locator(".download-card .card-sub").textContent();
const general = () => (native.settings as { general?: Record<string, unknown> }).general ?? {};
const dictation = () => (native.settings as { dictation?: Record<string, unknown> }).dictation ?? {};

/** A text as the locale's own file has it. */
function textIn(code: LocaleCode, key: TextKey): string {
  if (code === "en-US") return ENGLISH[key];
  const file = JSON.parse(readFileSync(new URL(`../src/i18n/locales/${code}.json`, import.meta.url), "utf8")) as Record<string, string>;
  return file[key]!;
}

/** Set up before, with the model and both permissions there. */
function setUpBefore(): void {
  native.permissions = { microphone: "granted", accessibility: "granted" };
  native.installedModels.add(PARAKEET);
  native.settings = { ...(native.settings as object), general: { onboardingCompleted: true }, dictation: { activeModelId: PARAKEET, shortcut: { enabled: true, accelerator: null } } };
}

/** A main window with the fake shell behind it. */
interface Window {
  page: Page;
  native: FakeNative;
  setup: SetupFake;
}

async function openStep(step: number, shell: FakeNative = native): Promise<void> {
  await shell.emit("setup://open-step", step);
}

/** The main window once its start-up routing has shown a view (and it listens for open-step requests). */
async function openMain(shell: FakeNative = native): Promise<Page> {
  const page = await shell.open("main");
  await page.locator("[data-layout]").waitFor();
  return page;
}

async function useLanguage(page: Page, code: string, shell: FakeNative = native): Promise<void> {
  await shell.changeSettings({ general: { interfaceLanguage: code } }, "settings");
  await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(code);
}

const pressContinue = (page: Page) => page.locator(".step-footer .button-primary").click();

/** Step 2 → 4 with a language whose model is installed, so the model step is ready at once. */
async function reachAfterDictation({ page, native }: Window, language: string): Promise<void> {
  for (const id of ["parakeet-tdt-0.6b-v3-int8", WHISPER]) native.installedModels.add(id);
  await openStep(2, native);
  await page.locator("select").selectOption(language);
  await pressContinue(page);
  await expect.poll(() => page.locator(".step-footer .button-primary").isEnabled()).toBe(true);
  await pressContinue(page);
  await page.getByRole("switch").waitFor();
}

interface Screen {
  name: string;
  show: (window: Window) => Promise<void>;
}

const PARAKEET = "parakeet-tdt-0.6b-v3-int8";

/** The screens whose texts must fit, each brought to its wordiest state. */
const SCREENS: Screen[] = [
  { name: "welcome", show: async ({ page, native }) => {
    await openStep(1, native);
    await page.locator(".hero-icon").waitFor();
  } },
  { name: "language", show: async ({ page, native }) => {
    await openStep(2, native);
    await page.locator("select").waitFor();
  } },
  { name: "model, downloading", show: async ({ page, native, setup }) => {
    native.installedModels.clear();
    setup.forgetDownloads();
    await openStep(3, native);
    await expect.poll(() => setup.requested(PARAKEET)).toBe(true);
    await native.emit("model-download://progress", { modelId: PARAKEET, bytesDownloaded: 335_000_000, totalBytes: 670_478_772, currentFileRole: "model" });
    await page.getByRole("progressbar").waitFor();
  } },
  { name: "model, failed", show: async ({ page, native }) => {
    await native.emit("model-download://error", { modelId: PARAKEET, kind: "diskFull", detail: "" });
    await page.locator('.card-sub[data-tone="error"]').waitFor();
  } },
  { name: "after dictation, unsupported", show: async (window) => {
    await reachAfterDictation(window, "is");
    await window.page.locator(".notice").waitFor();
  } },
  { name: "after dictation, key on", show: async (window) => {
    await reachAfterDictation(window, "de");
    await window.page.getByRole("switch").click();
    await window.page.getByRole("radiogroup").waitFor();
  } },
  { name: "Smart Turn, downloading", show: async ({ page, native, setup }) => {
    native.smartTurnState = "available";
    setup.forgetDownloads();
    await openStep(5, native);
    await expect.poll(() => setup.requested(SMART_TURN)).toBe(true);
    await native.emit("smart-turn-model-download://progress", { kind: "smartTurn", modelId: SMART_TURN, bytesDownloaded: 4_000_000, totalBytes: 8_679_182 });
    await page.getByRole("progressbar").waitFor();
  } },
  { name: "permissions, Accessibility blocked", show: async ({ page, native }) => {
    native.permissions = { microphone: "notDetermined", accessibility: "notDetermined" };
    await openStep(7, native);
    const accessibility = page.locator('[data-permission="accessibility"]');
    await accessibility.locator("button").nth(1).click();
    await expect.poll(() => accessibility.getAttribute("data-state")).toBe("blocked");
  } },
  { name: "shortcut", show: async ({ page, native }) => {
    await openStep(8, native);
    await page.locator(".presets").waitFor();
  } },
  { name: "all set", show: async ({ page, native }) => {
    await openStep(9, native);
    await page.locator(".shortcut-glyphs").waitFor();
  } },
  { name: "all set, no tray icon, a failed segment while dictating", show: async ({ page, native, setup }) => {
    await native.emit("tray://state", { shown: false });
    setup.recording = true;
    await native.emit("engine://state", { phase: "error", kind: "decode", message: "the recognizer could not decode the segment" });
    await page.locator(".hero-note").waitFor();
    await page.locator('.hero-actions .button-primary[data-dictation="running"]').waitFor();
    // What this leaves (the failure line, the dictation, no tray icon) stays for the next language's
    // screens, which must fit with it too.
    await page.locator(".start-failure").waitFor();
  } },
];

/** Every key screen in each of the given languages, in a window of its own shell. */
async function overflowsIn(codes: readonly string[]): Promise<string[]> {
  const shell = await FakeNative.start();
  const window: Window = { native: shell, setup: new SetupFake(shell), page: await openMain(shell) };
  const failures: string[] = [];
  try {
    for (const code of codes) {
      await useLanguage(window.page, code, shell);
      for (const screen of SCREENS) {
        await screen.show(window);
        for (const overflow of await findOverflows(window.page)) failures.push(`${code} ${screen.name}: "${overflow.text}" ${overflow.reason}`);
      }
    }
  } finally {
    await shell.close();
  }
  return failures;
}

describe("the setup assistant in the browser", () => {
  it("leads a new user from the first start to the home view", async () => {
    mkdirSync(ARTIFACTS, { recursive: true });
    const page = await openMain();
    const violations: string[] = [];
    const check = async (name: string) => {
      for (const violation of await axeViolations(page)) violations.push(`${name}: ${violation}`);
      await page.screenshot({ path: join(ARTIFACTS, `setup-${name}.png`) });
    };
    await page.getByRole("heading", { name: "Welcome to Kestro" }).waitFor();
    expect(native.callsOf("update_settings")).toEqual([]);
    await check("1-welcome");
    await page.getByRole("button", { name: "Get Started" }).click();

    await page.getByRole("combobox", { name: "Choose Your Language" }).selectOption("ja");
    await expect.poll(() => dictation().language).toBe("ja");
    expect(general().onboardingLanguageSelected).toBe(true);
    await check("2-language");
    await pressContinue(page);

    await page.getByText("Whisper Large v3 Turbo").waitFor();
    await expect.poll(() => setup.requested(WHISPER)).toBe(true);
    await check("3-model-connecting");
    await setup.playDownload(WHISPER);
    await expect.poll(() => subtitle(page)).toBe("Downloaded · 1.0 GB");
    await expect.poll(() => dictation().activeModelId).toBe(WHISPER);
    await expect.poll(() => page.getByRole("button", { name: "Continue" }).isEnabled()).toBe(true);
    await check("3-model-ready");
    await pressContinue(page);

    // Japanese has Smart Turn: the key switched on puts its step on the path.
    await page.getByRole("switch", { name: "After Dictation Key" }).click();
    await expect.poll(() => (native.settings as any).features?.afterDictationKey?.enabled).toBe(true);
    await check("4-after-dictation");
    await pressContinue(page);

    expect(await counter(page)).toBe("Step 5 of 8");
    await expect.poll(() => setup.requested(SMART_TURN)).toBe(true);
    await setup.playDownload(SMART_TURN);
    await expect.poll(() => subtitle(page)).toBe("Smart Turn ready");
    await check("5-smart-turn");
    await pressContinue(page);

    expect(await counter(page)).toBe("Step 6 of 8");
    await page.locator('[data-permission="microphone"]').getByRole("button", { name: "Enable" }).click();
    await page.locator('[data-permission="accessibility"]').getByRole("button", { name: "Enable" }).click();
    await expect.poll(() => page.getByRole("button", { name: "Continue" }).isEnabled()).toBe(true);
    await check("7-permissions");
    await pressContinue(page);

    await page.getByRole("button", { name: "Ctrl+Super+D" }).click();
    await expect.poll(() => native.grabbed).toBe("Control+Command+D");
    await check("8-shortcut");
    await pressContinue(page);

    await page.getByRole("heading", { name: "You're all set" }).waitFor();
    await expect.poll(() => general().onboardingCompleted).toBe(true);
    expect(await page.locator(".shortcut-glyphs").textContent()).toBe("Ctrl+Super+D");
    await check("9-all-set");

    // The next start: setup complete, the model and both permissions there.
    await page.reload();
    await page.getByRole("heading", { name: "You're all set" }).waitFor();
    expect(await page.locator(".sidebar").count()).toBe(0);
    expect(violations).toEqual([]);
  });

  it("keeps the sidebar's name clear of the window buttons, and the shortcut step's error under its presets", async () => {
    // The window buttons the desktop draws over the page, here at the left: 30 px squares from (18, 20),
    // close then minimise.
    const buttons = { right: 18 + 30 + 6 + 30, bottom: 20 + 30 };
    const page = await openMain();
    native.permissions = { microphone: "granted", accessibility: "granted" };
    native.refusedAccelerators.add("Control+Command+D");
    await openStep(8);
    const brand = (await page.locator(".sidebar-brand").boundingBox())!;
    expect(brand.y, "the sidebar's name starts under the window buttons").toBeGreaterThanOrEqual(buttons.bottom + 12);

    await page.getByRole("button", { name: "Ctrl+Super+D" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    const line = (await alert.boundingBox())!;
    const presets = (await page.locator(".presets").boundingBox())!;
    const card = (await page.locator(".key-card").boundingBox())!;
    const subtitle = (await page.locator(".shortcut-card-head .card-sub").boundingBox())!;
    expect(line.y, "the error under the presets").toBeGreaterThanOrEqual(presets.y + presets.height);
    expect(line.width, "the error as wide as the card").toBeGreaterThan(card.width * 0.8);
    // The card's subtitle keeps its one line.
    expect(subtitle.height).toBeLessThan(24);
  });

  it("a recorder's error and value stay with the assistant across Back and Continue", async () => {
    const page = await openMain();
    const alert = page.getByRole("alert");
    const backAndContinue = async (from: string) => {
      await page.getByRole("button", { name: "Back", exact: true }).click();
      await expect.poll(() => counter(page)).not.toBe(from);
      await pressContinue(page);
      await expect.poll(() => counter(page)).toBe(from);
    };

    // The shortcut step: another application holds the preset.
    native.permissions = { microphone: "granted", accessibility: "granted" };
    native.refusedAccelerators.add("Control+Command+D");
    await openStep(8);
    await page.getByRole("button", { name: "Ctrl+Super+D" }).click();
    const refused = "\u2066Ctrl+Super+D\u2069 is unavailable — it may already be in use. Try another.";
    await expect.poll(() => alert.textContent()).toBe(refused);
    await backAndContinue("Step 7 of 8");
    expect(await alert.allTextContents()).toEqual([refused]);
    expect(await page.getByRole("button", { pressed: true }).textContent()).toBe("Alt+Space");

    // The after-dictation step: a key that could not be saved.
    await reachAfterDictation({ page, native, setup }, "en");
    await page.getByRole("switch").click();
    await expect.poll(() => (native.settings as any).features?.afterDictationKey?.enabled).toBe(true);
    native.overrides.set("update_settings", (args, label) => {
      if (JSON.stringify(args.patch).includes("selectedKey")) throw "the settings file is read-only";
      return native.changeSettings(args.patch ?? {}, label);
    });
    await page.locator("label.preset", { hasText: "Shift + Enter" }).click();
    const unsaved = "Could not save that final key. Try again.";
    await expect.poll(() => alert.textContent()).toBe(unsaved);
    await backAndContinue("Step 4 of 8");
    expect(await alert.allTextContents()).toEqual([unsaved]);
    expect(await page.getByRole("radio", { name: "Enter", exact: true }).isChecked()).toBe(true);
  });

  it("the home view names the shortcut only while the application holds it", async () => {
    // Another program took the shortcut first.
    setUpBefore();
    native.shortcut = { current: null, suspended: false };
    const page = await openMain();
    await page.getByRole("heading", { name: "You're all set" }).waitFor();
    expect(await page.locator(".sidebar").count()).toBe(0);
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("\u2066Alt+Space\u2069 is unavailable — it may already be in use. Try another.");
    expect(await page.locator(".shortcut-glyphs").count()).toBe(0);
    // Instead of the shortcut, the way that works: the button.
    expect(await page.locator(".hero-text").allTextContents()).toEqual([
      "Start and stop dictation with the button below, or set a shortcut in Settings. Kestro runs entirely on your computer — always private.",
    ]);
    expect(await axeViolations(page)).toEqual([]);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, "home-shortcut-unavailable.png") });

    // The other program let go, and the shortcut is recorded again in the settings window: back in the
    // main window, the hint names it.
    const settings = await native.open("settings", "?settingsTab=dictation", { width: 720, height: 660 });
    const pill = settings.getByRole("button", { name: /^Activation shortcut/ });
    await pill.click();
    await expect.poll(() => pill.textContent()).toBe("Enter shortcut");
    await settings.keyboard.press("Alt+Space");
    await expect.poll(() => native.grabbed).toBe("Alt+Space");
    await page.bringToFront();
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await expect.poll(() => page.locator(".shortcut-glyphs").count()).toBe(1);
    expect(await page.locator(".shortcut-glyphs").textContent()).toBe("Alt+Space");
    expect(await page.getByRole("alert").count()).toBe(0);
  });

  it("on a desktop without a tray icon, the home view says how to reach Kestro, and its button stops any dictation", async () => {
    setUpBefore();
    native.settings = { ...(native.settings as object), dictation: { activeModelId: PARAKEET, shortcut: { enabled: false, accelerator: null } } };
    native.shortcut = { current: null, suspended: false };
    native.trayShown = false;
    mkdirSync(ARTIFACTS, { recursive: true });
    const page = await openMain();
    await page.getByRole("heading", { name: "You're all set" }).waitFor();
    const button = page.locator(".hero-actions .button-primary");
    const note = page.locator(".hero-note");
    await expect.poll(() => page.locator(".hero-text").first().textContent()).toContain(ENGLISH["onboarding.allSet.noShortcutHint"]);
    expect(await page.locator(".shortcut-glyphs").count()).toBe(0);
    expect(await note.textContent()).toBe(ENGLISH["onboarding.allSet.windowListHint"]);
    expect(await axeViolations(page)).toEqual([]);
    await page.screenshot({ path: join(ARTIFACTS, "home-no-tray.png") });

    // A dictation another way started (the tray's menu, a shortcut set meanwhile): the button stops it
    // and the window stays.
    setup.recording = true;
    await native.emit("engine://state", { phase: "recording" });
    await expect.poll(() => button.textContent()).toBe("Stop Dictating");
    expect(await button.getAttribute("data-dictation")).toBe("running");
    await page.screenshot({ path: join(ARTIFACTS, "home-dictating.png") });
    const failures: string[] = [];
    for (const { code } of LOCALES) {
      await useLanguage(page, code);
      const label = await button.textContent();
      if (label !== textIn(code, "onboarding.allSet.stop")) failures.push(`${code}: the button reads "${label}"`);
    }
    expect(failures).toEqual([]);
    await useLanguage(page, "en-US");
    await button.click();
    expect(native.callsOf("toggle_dictation")).toHaveLength(1);
    await native.emit("engine://state", { phase: "transcribing" });
    await expect.poll(() => button.isDisabled()).toBe(true);
    setup.recording = false;
    await native.emit("engine://state", { phase: "done" });
    await expect.poll(() => button.textContent()).toBe("Start Dictating");
    expect(native.closes).toBe(0);

    // A start that fails: the engine's report, then the command's refusal; the window stays and says why,
    // once: the engine's fixed sentence for a microphone it cannot use says what the page's does.
    const reason = "Kestro can\u2019t use the current microphone. Connect or select one, then try again.";
    native.overrides.set("toggle_dictation", async () => {
      await native.emit("engine://state", { phase: "error", kind: "mic", message: reason });
      throw reason;
    });
    await button.click();
    const alert = page.locator(".start-failure");
    await expect.poll(() => alert.textContent()).toBe(ENGLISH["onboarding.allSet.error.mic"]);
    expect(await alert.getAttribute("role")).toBe("alert");
    expect(await button.textContent()).toBe("Start Dictating");
    expect(native.closes).toBe(0);
    expect(await axeViolations(page)).toEqual([]);
    await page.screenshot({ path: join(ARTIFACTS, "home-start-failed.png") });

    // A tray host comes: the note goes, as the icon leads back now.
    await native.emit("tray://state", { shown: true });
    await expect.poll(() => note.count()).toBe(0);
  });

  it("a language Smart Turn lacks goes from the after-dictation step straight to the permissions", async () => {
    const page = await openMain();
    await reachAfterDictation({ page, native, setup }, "is");
    await page.getByText("Smart Turn doesn’t support Icelandic yet").waitFor();
    expect(await page.getByRole("switch").isDisabled()).toBe(true);
    await pressContinue(page);
    expect(await counter(page)).toBe("Step 6 of 8");
  });

  it("lays the assistant out right to left in Arabic: the sidebar stands at the right", async () => {
    const page = await openMain();
    await useLanguage(page, "ar");
    await openStep(7);
    await expect.poll(() => counter(page)).not.toBeNull();
    const layout = await page.evaluate(() => ({
      dir: document.documentElement.dir,
      sidebar: document.querySelector(".sidebar")!.getBoundingClientRect().toJSON(),
      panel: document.querySelector(".step-panel")!.getBoundingClientRect().toJSON(),
      strip: document.querySelector(".drag-strip")!.getBoundingClientRect().toJSON(),
    }));
    expect(layout.dir).toBe("rtl");
    expect([layout.sidebar.left, layout.sidebar.right, layout.sidebar.width]).toEqual([528, 760, 232]);
    expect(layout.panel.right).toBe(528);
    // The drag strip keeps its place: the window buttons stay on their side (here the left, as a page that
    // the shell has not told otherwise) whatever the language.
    expect([layout.strip.left, layout.strip.top, layout.strip.right, layout.strip.height]).toEqual([80, 0, 760, 32]);
    await page.mouse.click(400, 10);
    await page.mouse.click(40, 10);
    await expect.poll(() => native.drags).toBe(1);
    expect(await axeViolations(page)).toEqual([]);
    mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: join(ARTIFACTS, "setup-permissions-ar.png") });
  });

  // The offline line names the model's folder: one left-to-right unit that wraps only after a "/" in a
  // narrow box, with its pieces in order and the sentence around it in the language's own direction, and
  // selected whole by a click.
  it("shows the folder of a model it could not download as one path, wrapped only after a slash, also in Arabic and Hebrew", async () => {
    native.modelsRoot = "/home/tester/.local/share/com.lanternforge.kestro/models";
    const folder = `${native.modelsRoot}/${PARAKEET}`;
    const page = await openMain();
    for (const code of ["en-US", "ar", "he"]) {
      await useLanguage(page, code);
      setup.forgetDownloads();
      await openStep(3);
      await expect.poll(() => setup.requested(PARAKEET)).toBe(true);
      await native.emit("model-download://error", { modelId: PARAKEET, kind: "network", detail: "" });
      await page.locator(".card-hint bdi").waitFor();
      await page.evaluate(() => Object.assign(document.querySelector<HTMLElement>(".card-hint")!.style, { display: "block", inlineSize: "180px" }));
      const seen = await page.evaluate(() => {
        const unit = document.querySelector(".card-hint bdi")!;
        const box = (rect: DOMRect) => ({ left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom });
        const textBoxes = (node: Node | null) => {
          if (!node) return [];
          const range = document.createRange();
          range.selectNodeContents(node);
          return [...range.getClientRects()].filter((rect) => rect.width > 0).map(box);
        };
        return {
          text: unit.textContent,
          dir: getComputedStyle(unit).direction,
          pieces: [...unit.querySelectorAll(".path-piece")].map((piece) => ({ text: piece.textContent, boxes: [...piece.getClientRects()].map(box) })),
          before: textBoxes(unit.previousSibling),
          after: textBoxes(unit.nextSibling),
          page: document.documentElement.dir || "ltr",
        };
      });
      expect(seen.text).toBe(folder);
      expect(seen.dir).toBe("ltr");
      // Never broken inside a piece ("kest|ro" was the fault), and several lines in the narrow box.
      for (const piece of seen.pieces) expect(piece.boxes, `${code}: ${piece.text}`).toHaveLength(1);
      const boxes = seen.pieces.map((piece) => piece.boxes[0]!);
      expect(new Set(boxes.map((b) => Math.round(b.top))).size, code).toBeGreaterThan(2);
      // In reading order: left to right on a line, and each new line below the last.
      for (let index = 1; index < boxes.length; index += 1) {
        const [previous, next] = [boxes[index - 1]!, boxes[index]!];
        if (Math.abs(next.top - previous.top) < 1) expect(next.left, `${code}: ${seen.pieces[index]!.text}`).toBeGreaterThanOrEqual(previous.right - 0.5);
        else expect(next.top, `${code}: ${seen.pieces[index]!.text}`).toBeGreaterThan(previous.top);
      }
      // The sentence runs in the page's direction into the path and out of it again.
      const rtl = seen.page === "rtl";
      const [first, last] = [boxes[0]!, boxes.at(-1)!];
      const lead = seen.before.at(-1)!;
      const trail = seen.after[0]!;
      if (Math.abs(lead.top - first.top) < 1) expect(rtl ? lead.left >= first.right - 0.5 : lead.right <= first.left + 0.5, `${code}: before`).toBe(true);
      else expect(lead.top, `${code}: before`).toBeLessThan(first.top);
      if (Math.abs(trail.top - last.top) < 1) expect(rtl ? trail.right <= last.left + 0.5 : trail.left >= last.right - 0.5, `${code}: after`).toBe(true);
      else expect(trail.top, `${code}: after`).toBeGreaterThan(last.top);

      // One click selects the whole path, for copying.
      await page.locator(".card-hint .path-piece").nth(3).click();
      expect(await page.evaluate(() => getSelection()!.toString()), code).toBe(folder);
      mkdirSync(ARTIFACTS, { recursive: true });
      await page.locator(".download-card").screenshot({ path: join(ARTIFACTS, `setup-offline-hint-${code}.png`) });
    }
  });

  it("keeps the drag strip off the window buttons' corner, on the side the shell names, in both directions", async () => {
    const page = await openMain();
    await openStep(7);
    await expect.poll(() => counter(page)).not.toBeNull();
    // The buttons' corner stays physical: Arabic mirrors the page, not the window manager's side.
    const cases = [
      { language: "en-US", side: "left", strip: [80, 0, 760, 32], free: 720, covered: 40 },
      { language: "en-US", side: "right", strip: [0, 0, 680, 32], free: 40, covered: 720 },
      { language: "ar", side: "left", strip: [80, 0, 760, 32], free: 720, covered: 40 },
      { language: "ar", side: "right", strip: [0, 0, 680, 32], free: 40, covered: 720 },
    ];
    for (const { language, side, strip, free, covered } of cases) {
      await useLanguage(page, language);
      // As the shell does when the desktop's layout changes while the page shows.
      await page.evaluate((named) => document.documentElement.setAttribute("data-window-buttons", named), side);
      const rect = await page.evaluate(() => document.querySelector(".drag-strip")!.getBoundingClientRect().toJSON());
      expect([rect.left, rect.top, rect.right, rect.height], `${language}, buttons at the ${side}`).toEqual(strip);
      const onStrip = (x: number) => page.evaluate((at) => document.elementFromPoint(at, 10)?.className === "drag-strip", x);
      expect(await onStrip(covered), `${language}: nothing drags under the buttons at the ${side}`).toBe(false);
      expect(await onStrip(free), `${language}: the other corner drags`).toBe(true);
      const drags = native.drags;
      await page.mouse.click(free, 10);
      await expect.poll(() => native.drags).toBe(drags + 1);
    }
    expect(await axeViolations(page)).toEqual([]);
  });

  it("every key screen fits its boxes at 760×600 in all 99 interface languages", { timeout: 900_000 }, async () => {
    // Three browsers share the languages, each with its own shell (the language is a setting of the shell).
    const codes = LOCALES.map((locale) => locale.code);
    const parts = [0, 1, 2].map((part) => codes.filter((_code, index) => index % 3 === part));
    const failures = (await Promise.all(parts.map(overflowsIn))).flat();
    expect(failures).toEqual([]);
  });
});
