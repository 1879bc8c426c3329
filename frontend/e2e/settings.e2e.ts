// The settings window against the fake shell: tabs and keyboard, the recorders with real keys, settings
// reaching every window, a scripted model download, the About tab, and axe on every tab in both themes.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LOCALES } from "../src/i18n/locales";
import { axeViolations } from "./axe";
import { FakeNative } from "./fake-native";
import { findOverflows } from "./overflow";

const ARTIFACTS = process.env.KESTRO_E2E_ARTIFACTS ?? join(import.meta.dirname, "..", "test-results");
const TABS = ["general", "dictation", "features", "permissions", "about"] as const;
const WHISPER = "whisper-large-v3-turbo-int8";

let native: FakeNative;
beforeEach(async () => {
  native = await FakeNative.start();
});
afterEach(async () => {
  await native.close();
});

async function openSettings(query = ""): Promise<Page> {
  const page = await native.open("settings", query, { width: 720, height: 660 });
  await page.locator('[role="tabpanel"] .settings-tab').waitFor();
  return page;
}

const selectedTab = (page: Page) => page.locator('[role="tab"][aria-selected="true"]').getAttribute("id");
const focusedTab = (page: Page) => page.evaluate(() => document.activeElement?.id ?? null);

const seriousViolations = (page: Page) => axeViolations(page, { bestPractice: true, seriousOnly: true });

describe("tabs", () => {
  it("opens on the query's tab, follows select-tab texts only, and moves with the keyboard", async () => {
    const cases = [
      { query: "?settingsTab=permissions", tab: "settings-tab-permissions" },
      { query: "?settingsTab=bogus", tab: "settings-tab-general" },
      { query: "", tab: "settings-tab-general" },
    ];
    for (const { query, tab } of cases) {
      const page = await openSettings(query);
      expect(await selectedTab(page)).toBe(tab);
      await page.close();
    }

    const page = await openSettings();
    await native.emit("settings://select-tab", "about");
    await expect.poll(() => selectedTab(page)).toBe("settings-tab-about");
    await native.emit("settings://select-tab", 3);
    await native.emit("settings://select-tab", "nothing");
    await expect.poll(() => page.locator('[role="tabpanel"] [data-tab]').getAttribute("data-tab")).toBe("about");

    await page.locator("#settings-tab-about").focus();
    const moves = [
      { key: "ArrowRight", tab: "settings-tab-general" },
      { key: "ArrowLeft", tab: "settings-tab-about" },
      { key: "ArrowUp", tab: "settings-tab-permissions" },
      { key: "ArrowDown", tab: "settings-tab-about" },
      { key: "Home", tab: "settings-tab-general" },
      { key: "End", tab: "settings-tab-about" },
      { key: "ArrowLeft", tab: "settings-tab-permissions" },
    ];
    for (const { key, tab } of moves) {
      await page.keyboard.press(key);
      expect(await selectedTab(page), key).toBe(tab);
      expect(await focusedTab(page), key).toBe(tab);
    }
    const tabStops = await page.locator('[role="tab"]').evaluateAll((tabs) => tabs.map((tab) => (tab as HTMLElement).tabIndex));
    expect(tabStops).toEqual([-1, -1, -1, 0, -1]);
  });

  it("Escape closes the window, and during a recording ends only the recording", async () => {
    const page = await openSettings("?settingsTab=dictation");
    const pill = page.getByRole("button", { name: /^Activation shortcut/ });
    await expect.poll(() => pill.textContent()).toBe("Alt + Space");
    await pill.click();
    await expect.poll(() => pill.textContent()).toBe("Enter shortcut");
    expect(native.grabbed).toBeNull();
    await page.keyboard.press("Escape");
    await expect.poll(() => native.grabbed).toBe("Alt+Space");
    expect(await pill.textContent()).toBe("Alt + Space");
    expect(native.closes).toBe(0);
    await page.keyboard.press("Escape");
    await expect.poll(() => native.closes).toBe(1);
  });
});

describe("the recorders with real keys", () => {
  it("records a shortcut, writes it and registers it; a refused one is written back", async () => {
    const page = await openSettings("?settingsTab=dictation");
    const pill = page.getByRole("button", { name: /^Activation shortcut/ });
    await pill.click();
    await expect.poll(() => pill.textContent()).toBe("Enter shortcut");
    await page.keyboard.press("Shift");
    await page.keyboard.press("Control+Shift+KeyK");
    await expect.poll(() => native.grabbed).toBe("Control+Shift+K");
    expect(await pill.textContent()).toBe("Ctrl + Shift + K");
    expect(native.settings).toMatchObject({ dictation: { shortcut: { enabled: true, accelerator: "Control+Shift+K" } } });

    native.refusedAccelerators.add("Control+Alt+J");
    await pill.click();
    await expect.poll(() => pill.textContent()).toBe("Enter shortcut");
    await page.keyboard.press("Control+Alt+KeyJ");
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("\u2066Ctrl+Alt+J\u2069 is unavailable — it may already be in use. Try another.");
    expect(await pill.textContent()).toBe("Ctrl + Shift + K");
    expect(native.grabbed).toBe("Control+Shift+K");
    await expect.poll(() => native.settings).toMatchObject({ dictation: { shortcut: { accelerator: "Control+Shift+K" } } });

    // Leaving the tab during a recording gives the shortcut back.
    await pill.click();
    await expect.poll(() => native.grabbed).toBeNull();
    await page.locator("#settings-tab-general").click();
    await expect.poll(() => native.grabbed).toBe("Control+Shift+K");
  });

  it("a stored shortcut the application does not hold reads as unavailable until another is recorded", async () => {
    native.shortcut = { current: null, suspended: false };
    const page = await openSettings("?settingsTab=dictation");
    const pill = page.getByRole("button", { name: /^Activation shortcut/ });
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("\u2066Alt+Space\u2069 is unavailable — it may already be in use. Try another.");
    expect(await pill.textContent()).toBe("Alt + Space");
    await pill.click();
    await expect.poll(() => pill.textContent()).toBe("Enter shortcut");
    expect(await page.getByRole("alert").count()).toBe(0);
    await page.keyboard.press("Control+Shift+KeyJ");
    await expect.poll(() => native.grabbed).toBe("Control+Shift+J");
    expect(await pill.textContent()).toBe("Ctrl + Shift + J");
    expect(await page.getByRole("alert").count()).toBe(0);
  });

  it("records the after-dictation key, and refuses a key it cannot replay", async () => {
    native.settings = { ...(native.settings as object), features: { afterDictationKey: { enabled: true, selectedKey: "enter" } } };
    const page = await openSettings("?settingsTab=features");
    const pill = page.getByRole("button", { name: /^Key to press/ });
    await expect.poll(() => pill.textContent()).toBe("Enter");
    await pill.click();
    await page.keyboard.press("Home");
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("Press a key or shortcut Kestro can replay.");
    await page.keyboard.press("Control+Enter");
    await expect.poll(() => pill.textContent()).toBe("Ctrl + Enter");
    expect(native.settings).toMatchObject({
      features: { afterDictationKey: { selectedKey: "physical:control+Enter", customKey: "Control + Enter" } },
    });
    await expect.poll(() => page.locator('[data-row="keyToPress"] .settings-row-sub').textContent()).toBe("Current key: \u2066Ctrl + Enter\u2069");
  });
});

describe("settings reach every window", () => {
  it("a theme and a language chosen in the settings window change both open windows", async () => {
    const main = await native.open("main");
    const settings = await openSettings();
    await settings.getByRole("radio", { name: "Dark" }).click();
    for (const page of [main, settings]) {
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    }
    await settings.getByRole("combobox", { name: "Interface language" }).selectOption("de");
    for (const page of [main, settings]) {
      await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("de");
    }
    expect(native.settings).toMatchObject({ general: { appearance: "dark", interfaceLanguage: "de" } });
    // The English-only keys stay English; the language names stay their own.
    const names = await settings.locator("select option").evaluateAll((options) =>
      options.slice(0, 3).map((option) => option.textContent),
    );
    expect(names[1]).toBe("Afrikaans");
    expect(await settings.locator('[data-row="autoDownloadUpdates"] .settings-row-label').textContent()).toBe(
      "Automatically download new updates",
    );
  });
});

describe("the dictation tab", () => {
  it("downloads a model with progress to the end, then removes it", async () => {
    native.installedModels.add("parakeet-tdt-0.6b-v3-int8");
    native.settings = { ...(native.settings as object), dictation: { shortcut: { enabled: true, accelerator: null }, language: "ja", activeModelId: WHISPER } };
    let finish: (() => void) | undefined;
    native.overrides.set(
      "download_model",
      () =>
        new Promise((resolve) => {
          finish = () => resolve(null);
        }),
    );
    const page = await openSettings("?settingsTab=dictation");
    const row = page.locator(`[data-model="${WHISPER}"]`);
    await expect.poll(() => row.locator(".badge").textContent()).toBe("Required for Japanese");
    expect(await row.locator(".model-row-detail").textContent()).toBe("99 languages · includes Japanese · 1.0 GB");
    // The program cannot verify the 1.1B model's files: the row says so and offers nothing.
    const large = page.locator('[data-model="parakeet-tdt-1.1b-int8"]');
    expect(await large.locator(".badge").textContent()).toBe("Unavailable");
    expect(await large.getByRole("button").count()).toBe(0);
    expect(await page.locator('[data-row="spokenLanguage"] .settings-row-sub').textContent()).toBe(
      "Japanese requires Whisper Large v3 Turbo; download it below",
    );

    await row.getByRole("button", { name: "Download" }).click();
    await expect.poll(() => native.callsOf("download_model").length).toBe(1);
    expect(native.callsOf("download_model")[0]!.args).toEqual({ modelId: WHISPER });
    const total = 1_036_613_791;
    await native.emit("model-download://state", { modelId: WHISPER, phase: "connecting" });
    await expect.poll(() => row.getByRole("progressbar").getAttribute("aria-label")).toBe("Downloading");
    await native.emit("model-download://state", { modelId: WHISPER, phase: "downloading", message: "encoder" });
    await native.emit("model-download://progress", {
      modelId: WHISPER, bytesDownloaded: 300_000_000, totalBytes: total, currentFileRole: "encoder", currentFileIndex: 0, fileCount: 3,
    });
    await expect.poll(() => row.locator(".model-row-detail").textContent()).toBe("0.3 GB of 1.0 GB");
    expect(await page.locator('[data-row="spokenLanguage"] .settings-row-sub').textContent()).toBe(
      "Whisper Large v3 Turbo is downloading for Japanese",
    );
    await native.emit("model-download://progress", {
      modelId: WHISPER, bytesDownloaded: 700_000_000, totalBytes: total, currentFileRole: "decoder", currentFileIndex: 1, fileCount: 3,
    });
    await expect.poll(() => row.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("68");
    expect(await row.locator(".model-row-detail").textContent()).toMatch(/^0\.7 GB of 1\.0 GB · [\d,]+ MB\/s · about \d+ min left$/);
    await native.emit("model-download://state", { modelId: WHISPER, phase: "verifying", message: "decoder" });
    await expect.poll(() => row.getByRole("progressbar").getAttribute("aria-label")).toBe("Verifying");
    native.installedModels.add(WHISPER);
    await native.emit("model-download://state", { modelId: WHISPER, phase: "done" });
    finish?.();
    await expect.poll(() => row.locator(".badge").textContent()).toBe("Active");
    expect(await row.getByRole("button").count()).toBe(0);
    expect(await page.locator(".model-group-heading").allTextContents()).toEqual(["INSTALLED", "AVAILABLE"]);

    // Another language: Whisper stays installed, Parakeet takes English, and Whisper can be removed.
    await page.getByRole("combobox", { name: "Spoken language" }).selectOption("fr");
    await expect.poll(() => row.getByRole("button", { name: "Remove" }).count()).toBe(1);
    await row.getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => row.getByRole("button", { name: "Download" }).count()).toBe(1);
    expect(native.callsOf("remove_model").map((call) => call.args)).toEqual([{ modelId: WHISPER }]);
    expect(await page.locator(".models-folder-path").textContent()).toBe(native.modelsRoot);
  });

  it("shows an unplugged input device as unavailable, and System Default writes null", async () => {
    native.settings = { ...(native.settings as object), dictation: { language: "en", inputDeviceId: "Old Headset" } };
    const page = await openSettings("?settingsTab=dictation");
    const select = page.getByRole("combobox", { name: "Input device" });
    await expect.poll(() => select.locator("option:checked").textContent()).toBe("Old Headset (Unavailable)");
    expect(await page.locator('[data-row="inputDevice"] .settings-row-sub').textContent()).toBe("Selected microphone is unavailable.");
    await select.selectOption("");
    await expect.poll(() => native.callsOf("update_settings").at(-1)?.args).toEqual({ patch: { dictation: { inputDeviceId: null } } });
    await expect.poll(() => select.inputValue()).toBe("");
  });
});

describe("the About tab", () => {
  it("a restart that answers reads Update did not complete; the release notes open on the web site", async () => {
    native.updater = { currentVersion: "0.0.0-e2e", status: "ready", availableVersion: "1.2.0", notes: null };
    const page = await openSettings("?settingsTab=about");
    await expect.poll(() => page.locator(".about-status").textContent()).toBe("Version 1.2.0 is ready to install");
    expect(await page.locator(".about-title p").first().textContent()).toBe("Version 0.0.0-e2e");
    await page.getByRole("button", { name: "Restart to Update" }).click();
    await expect.poll(() => page.locator(".about-status").textContent()).toBe("Update did not complete");
    await page.getByRole("button", { name: "Release Notes" }).click();
    await page.getByRole("button", { name: "Acknowledgements" }).click();
    await expect.poll(() => native.openedUrls).toEqual(["https://kestro.app/changelog", "https://kestro.app/acknowledgements"]);
    await native.emit("updater-state-changed", { currentVersion: "0.0.0-e2e", status: "downloading", availableVersion: "1.3.0", notes: null });
    await expect.poll(() => page.locator(".about-status").textContent()).toBe("Downloading version 1.3.0…");
    expect(await page.getByRole("button", { name: "Check for Updates" }).isDisabled()).toBe(true);
  });
});

describe("every language", () => {
  it("fits the texts of the Dictation, Permissions and About tabs, the no-settings-panel and link-not-opened lines included, in all 99", async () => {
    native.noSettingsPanel = true;
    native.noBrowser = true;
    native.permissions = { microphone: "granted", accessibility: "granted" };
    native.installedModels.add("parakeet-tdt-0.6b-v3-int8");
    const page = await openSettings("?settingsTab=permissions");
    const note = page.locator('[data-row="microphone"] [role="status"]');
    await page.locator('[data-row="microphone"] button').click();
    await expect.poll(() => note.textContent()).toBe("This desktop has no settings panel to open.");
    const failures: string[] = [];
    for (const { code } of LOCALES) {
      await native.changeSettings({ general: { interfaceLanguage: code } }, "headless-cli");
      await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(code);
      for (const tab of ["permissions", "dictation", "about"] as const) {
        await page.locator(`#settings-tab-${tab}`).click();
        await page.locator(`[data-tab="${tab}"]`).waitFor();
        if (tab === "permissions") await expect.poll(() => note.textContent()).not.toBe("");
        if (tab === "about") {
          await page.locator(".about-buttons button").nth(1).click();
          await page.locator(".about-link-address").waitFor();
        }
        for (const overflow of await findOverflows(page)) failures.push(`${code} ${tab}: "${overflow.text}" ${overflow.reason}`);
      }
    }
    expect(failures).toEqual([]);
  });
});

describe("accessibility", () => {
  it.each(["light", "dark"] as const)("every tab passes axe without serious violations in the %s theme", async (appearance) => {
    native.settings = {
      ...(native.settings as object),
      general: { appearance },
      dictation: { shortcut: { enabled: true, accelerator: "Control+Command+D" }, language: "ja" },
      features: { afterDictationKey: { enabled: true, selectedKey: "shift-enter" } },
    };
    native.installedModels.add("parakeet-tdt-0.6b-v3-int8");
    native.updater = { currentVersion: "0.0.0-e2e", status: "available", availableVersion: "1.2.0", notes: "Fixes" };
    const page = await openSettings();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(appearance);
    mkdirSync(ARTIFACTS, { recursive: true });
    for (const tab of TABS) {
      await page.locator(`#settings-tab-${tab}`).click();
      await page.locator(`[data-tab="${tab}"]`).waitFor();
      await page.evaluate(() => document.fonts.ready);
      expect(await seriousViolations(page), `${tab} in ${appearance}`).toEqual([]);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
      expect(overflow, `${tab} overflows`).toBe(false);
      await page.screenshot({ path: join(ARTIFACTS, `settings-${tab}-${appearance}.png`), fullPage: false });
    }
  });
});
