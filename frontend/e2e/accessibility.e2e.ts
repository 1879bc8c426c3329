// What keyboard and screen-reader users meet, against the fake shell: the focus that follows each step
// and each replaced control, what the pages announce (downloads, permissions, recorders, a link the
// desktop could not open), the names of the row buttons and the HUD, a keyboard-only walk through the
// setup assistant, and axe on every one of these states.
import type { Locator, Page } from "playwright-core";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import catalogue from "../src/controls/model-catalogue.json";
import { axeViolations } from "./axe";
import { FakeNative } from "./fake-native";
import { SetupFake } from "./fake-setup";

const PARAKEET = "parakeet-tdt-0.6b-v3-int8";
const WHISPER = "whisper-large-v3-turbo-int8";
const SMART_TURN = catalogue.smartTurn.id;
const WHISPER_SIZE = 1_036_613_791;

let native: FakeNative;
let setup: SetupFake;
beforeEach(async () => {
  native = await FakeNative.start();
  setup = new SetupFake(native);
});
afterEach(async () => {
  await native.close();
});

const withSettings = (patch: object) => (native.settings = { ...(native.settings as object), ...patch });

async function openMain(): Promise<Page> {
  const page = await native.open("main");
  await page.locator("[data-layout]").waitFor();
  return page;
}

async function openSettings(tab: string): Promise<Page> {
  const page = await native.open("settings", `?settingsTab=${tab}`, { width: 720, height: 660 });
  await page.locator('[role="tabpanel"] .settings-tab').waitFor();
  return page;
}

const focused = (page: Page) => page.locator(":focus");
const isFocused = (target: Locator) => target.evaluate((element) => element === document.activeElement);
const focusedHeading = (page: Page) => page.locator("h1:focus").textContent();
const politeText = (page: Page, live: string) => page.locator(`[data-live="${live}"]`).textContent();

/**
 * Tabs (forward, or back with Shift) until the target has the focus, as a keyboard user does; every
 * stop on the way shows its focus ring. Fails when the target is not reached within a page's worth of
 * stops.
 */
async function tabTo(page: Page, target: Locator, key: "Tab" | "Shift+Tab" = "Tab"): Promise<void> {
  for (let stops = 0; stops < 25; stops += 1) {
    if (await isFocused(target)) return;
    await page.keyboard.press(key);
    const ring = await page.evaluate(() => {
      const element = document.activeElement;
      if (!element || element === document.body) return "none";
      return element.matches(":focus-visible") && getComputedStyle(element).outlineStyle !== "none" ? "ring" : element.outerHTML.slice(0, 120);
    });
    if (ring !== "none") expect(ring, "a Tab stop without a focus ring").toBe("ring");
  }
  throw new Error(`Tab never reached ${target}`);
}

describe("the focus follows the step", () => {
  it("each step shows with the focus on its heading, or on the control it names", async () => {
    native.installedModels.add(PARAKEET);
    const page = await openMain();
    await expect.poll(() => focused(page).textContent()).toBe("Get Started");

    const cases: { step: number; heading?: string; control?: string }[] = [
      { step: 2, control: "Continue" },
      { step: 4, heading: "After Dictation Key" },
      { step: 7, heading: "Permissions" },
      { step: 8, heading: "Set Your Shortcut" },
      { step: 9, heading: "You're all set" },
      { step: 1, control: "Get Started" },
    ];
    for (const { step, heading, control } of cases) {
      await native.emit("setup://open-step", step);
      if (heading) await expect.poll(() => focusedHeading(page), { message: `step ${step}` }).toBe(heading);
      else await expect.poll(() => focused(page).textContent(), { message: `step ${step}` }).toBe(control);
    }

    // The download steps: the heading while the model's status is asked for, Continue once it is there.
    let answerStatus = () => {};
    native.overrides.set("model_status", () => new Promise((resolve) => (answerStatus = () => resolve(native.modelStatus()))));
    const asked = native.callsOf("model_status").length;
    await native.emit("setup://open-step", 3);
    await expect.poll(() => focusedHeading(page)).toBe("Download Speech Model");
    await expect.poll(() => native.callsOf("model_status").length).toBeGreaterThan(asked);
    answerStatus();
    await expect.poll(() => focused(page).textContent()).toBe("Continue");
    await native.emit("setup://open-step", 5);
    await expect.poll(() => focusedHeading(page)).toBe("Download Smart Turn");
    await expect.poll(() => setup.requested(SMART_TURN)).toBe(true);
    await setup.playDownload(SMART_TURN);
    await expect.poll(() => focused(page).textContent()).toBe("Continue");
  });

  it("the settings window starts on its selected tab, and a tab asked for takes the focus", async () => {
    const page = await openSettings("features");
    await expect.poll(() => focused(page).getAttribute("id")).toBe("settings-tab-features");
    await page.getByRole("checkbox").focus();
    await native.emit("settings://select-tab", "about");
    await expect.poll(() => focused(page).getAttribute("id")).toBe("settings-tab-about");
  });
});

describe("a keyboard-only walk through the setup assistant", () => {
  it("reaches the home view with Tab, Enter, Space and arrows alone, hearing what each step does", async () => {
    native.installedModels.add(PARAKEET);
    const page = await openMain();
    const violations: string[] = [];
    const check = async (name: string) => {
      for (const violation of await axeViolations(page)) violations.push(`${name}: ${violation}`);
    };

    await expect.poll(() => focused(page).textContent()).toBe("Get Started");
    await page.keyboard.press("Enter");

    // Language: Continue has the focus; the drop-down is back along the Tab order, arrows choose.
    await expect.poll(() => focused(page).textContent()).toBe("Continue");
    await tabTo(page, page.getByRole("combobox", { name: "Choose Your Language" }), "Shift+Tab");
    await page.keyboard.press("ArrowUp");
    await expect.poll(() => (native.settings as any).dictation?.language).toBe("nl");
    await tabTo(page, page.getByRole("button", { name: "Continue" }));
    await page.keyboard.press("Enter");

    // The model is there: Continue takes the focus once it is saved.
    await expect.poll(() => focused(page).textContent()).toBe("Continue");
    await page.keyboard.press("Enter");

    // After dictation: the switch with Space, then a key recorded from the keyboard.
    await expect.poll(() => focusedHeading(page)).toBe("After Dictation Key");
    await tabTo(page, page.getByRole("switch", { name: "After Dictation Key" }));
    await page.keyboard.press("Space");
    await expect.poll(() => page.getByRole("switch").getAttribute("aria-checked")).toBe("true");
    const keyPill = page.getByRole("button", { name: /^Click to record/ });
    await tabTo(page, keyPill);
    await page.keyboard.press("Enter");
    await expect.poll(() => keyPill.getAttribute("aria-pressed")).toBe("true");
    expect(await page.locator(".recorder [role=status]").textContent()).toBe("Recording — press a shortcut, Escape cancels");
    await check("4-recording");
    await page.keyboard.press("Shift+Tab");
    await expect.poll(() => page.locator(".recorder [role=status]").textContent()).toBe("Key set to \u2066Shift + Tab\u2069");
    expect(await keyPill.getAttribute("aria-pressed")).toBe("false");
    expect(await isFocused(keyPill)).toBe(true);
    await tabTo(page, page.getByRole("button", { name: "Continue" }));
    await page.keyboard.press("Enter");

    // Smart Turn downloads by itself; Continue takes the focus once it is installed.
    await expect.poll(() => focusedHeading(page)).toBe("Download Smart Turn");
    await expect.poll(() => setup.requested(SMART_TURN)).toBe(true);
    await setup.playDownload(SMART_TURN);
    await expect.poll(() => focused(page).textContent()).toBe("Continue");
    await page.keyboard.press("Enter");

    // Permissions: each Enable, named by its permission, gives the focus to its row's status when it
    // turns into the badge, and the grant is announced.
    await expect.poll(() => focusedHeading(page)).toBe("Permissions");
    for (const [kind, title] of [["microphone", "Microphone"], ["accessibility", "Accessibility"]] as const) {
      const row = page.locator(`[data-permission="${kind}"]`);
      await tabTo(page, page.getByRole("button", { name: `Enable ${title}`, exact: true }));
      await page.keyboard.press("Enter");
      await expect.poll(() => row.getAttribute("data-state")).toBe("granted");
      await expect.poll(() => isFocused(row.locator("[data-focus-status]"))).toBe(true);
      await expect.poll(() => politeText(page, "permissions")).toBe(`${title} access granted.`);
    }
    await check("7-granted");
    await tabTo(page, page.getByRole("button", { name: "Continue" }));
    await page.keyboard.press("Enter");

    // The shortcut: recorded with the keyboard, and the recorder says what it set.
    await expect.poll(() => focusedHeading(page)).toBe("Set Your Shortcut");
    const pill = page.getByRole("button", { name: /^Click to record/ });
    await tabTo(page, pill);
    await page.keyboard.press("Enter");
    await expect.poll(() => pill.getAttribute("aria-pressed")).toBe("true");
    await check("8-recording");
    await page.keyboard.press("Control+Alt+KeyK");
    await expect.poll(() => native.grabbed).toBe("Control+Alt+K");
    await expect.poll(() => page.locator(".recorder [role=status]").textContent()).toBe("Shortcut set to \u2066Ctrl+Alt+K\u2069");
    await tabTo(page, page.getByRole("button", { name: "Continue" }));
    await page.keyboard.press("Enter");

    await expect.poll(() => focusedHeading(page)).toBe("You're all set");
    await tabTo(page, page.getByRole("button", { name: "Start Dictating" }));
    await check("9-all-set");
    expect(violations).toEqual([]);
  });
});

describe("the permissions", () => {
  it("a request under way is read out by the step's status region, and the focus waits on its row, a group named by its permission", async () => {
    native.installedModels.add(PARAKEET);
    native.permissions = { microphone: "notDetermined", accessibility: "notDetermined" };
    let answerRequest!: (status: string) => void;
    native.overrides.set("request_microphone", () => new Promise((resolve) => (answerRequest = resolve)));
    const page = await openMain();
    await native.emit("setup://open-step", 7);
    await expect.poll(() => focusedHeading(page)).toBe("Permissions");
    const region = page.locator('[data-live="permissions"]');
    expect([await region.getAttribute("role"), await region.textContent()]).toEqual(["status", ""]);

    await tabTo(page, page.getByRole("button", { name: "Enable Microphone", exact: true }));
    await page.keyboard.press("Enter");
    await expect.poll(() => politeText(page, "permissions")).toBe("Requesting Microphone access…");
    const row = page.getByRole("group", { name: "Microphone", exact: true });
    await expect.poll(() => isFocused(row)).toBe(true);
    expect(await row.getAttribute("aria-describedby").then((id) => page.locator(`[id="${id}"]`).textContent())).toBe("Requesting access…");
    expect(await axeViolations(page), "requesting").toEqual([]);

    native.permissions.microphone = "granted";
    answerRequest("granted");
    await expect.poll(() => politeText(page, "permissions")).toBe("Microphone access granted.");
    expect(await isFocused(row)).toBe(true);
    expect(await axeViolations(page), "granted").toEqual([]);
  });

  it.each(["light", "dark"] as const)("the Permissions tab names each Open by its permission, and passes axe in the %s theme", async (appearance) => {
    withSettings({ general: { appearance } });
    native.permissions = { microphone: "notDetermined", accessibility: "granted" };
    const page = await openSettings("permissions");
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(appearance);
    for (const name of ["Open Microphone", "Open Accessibility"]) await page.getByRole("button", { name, exact: true }).waitFor();
    expect(await page.getByRole("button", { name: "Open", exact: true }).count()).toBe(0);
    expect(await axeViolations(page)).toEqual([]);
  });
});

describe("a link the desktop could not open", () => {
  it.each(["light", "dark"] as const)("is said in the About tab with its address, which a click selects whole (%s theme)", async (appearance) => {
    withSettings({ general: { appearance } });
    native.noBrowser = true;
    const page = await openSettings("about");
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(appearance);
    await page.getByRole("button", { name: "Release Notes" }).click();
    const note = page.getByRole("status").filter({ hasText: "could not be opened" });
    await expect.poll(() => note.textContent()).toBe("The link could not be opened. Copy its address into a browser: https://kestro.app/changelog");
    expect(native.openedUrls).toEqual(["https://kestro.app/changelog"]);
    await page.locator(".about-link-address").click();
    expect(await page.evaluate(() => window.getSelection()?.toString())).toBe("https://kestro.app/changelog");
    expect(await axeViolations(page)).toEqual([]);
  });

  it("in a right-to-left language shows the address left to right, on the page's own side", async () => {
    withSettings({ general: { interfaceLanguage: "ar" } });
    native.noBrowser = true;
    const page = await openSettings("about");
    await expect.poll(() => page.evaluate(() => document.documentElement.dir)).toBe("rtl");
    await page.locator(".about-buttons button").nth(1).click();
    await page.locator(".about-link-address bdi").waitFor();
    const placed = await page.evaluate(() => {
      const note = document.querySelector(".about-link-note")!.getBoundingClientRect();
      const address = document.querySelector(".about-link-address bdi")!;
      return { direction: getComputedStyle(address).direction, gap: Math.round(note.right - address.getBoundingClientRect().right) };
    });
    expect(placed).toEqual({ direction: "ltr", gap: 0 });
    expect(await axeViolations(page)).toEqual([]);
  });
});

describe("the settings window's downloads", () => {
  it("a model row's Download hands the focus to Cancel, its progress and failure are read out, and Retry takes the focus", async () => {
    withSettings({ dictation: { shortcut: { enabled: true, accelerator: null }, language: "ja" } });
    native.overrides.set("download_model", () => new Promise(() => {}));
    const page = await openSettings("dictation");
    const row = page.locator(`[data-model="${WHISPER}"]`);
    const download = row.getByRole("button", { name: "Download Whisper Large v3 Turbo", exact: true });
    await download.focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => focused(page).getAttribute("aria-label")).toBe("Cancel");
    expect(await isFocused(row.getByRole("button", { name: "Cancel" }))).toBe(true);
    await expect.poll(() => politeText(page, "downloads")).toBe("Connecting to the Whisper Large v3 Turbo server.");

    await native.emit("model-download://state", { modelId: WHISPER, phase: "downloading", message: "encoder" });
    await native.emit("model-download://progress", { modelId: WHISPER, bytesDownloaded: 300_000_000, totalBytes: WHISPER_SIZE, currentFileRole: "encoder" });
    await expect.poll(() => politeText(page, "downloads")).toBe("Downloading Whisper Large v3 Turbo, 29 percent.");
    for (const appearance of ["light", "dark"]) {
      await native.changeSettings({ general: { appearance } }, "main");
      await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(appearance);
      expect(await axeViolations(page), `downloading, ${appearance}`).toEqual([]);
    }

    await native.emit("model-download://error", { modelId: WHISPER, kind: "network", detail: "" });
    await expect.poll(() => page.getByRole("alert").textContent()).toBe("Whisper Large v3 Turbo download stopped. Failed · 0.3 GB of 1.0 GB");
    await expect.poll(() => focused(page).getAttribute("aria-label")).toBe("Retry Whisper Large v3 Turbo");
    expect(await axeViolations(page), "failed").toEqual([]);
  });

  it("the Smart Turn row reads out its download, and its end hands the focus to Remove", async () => {
    const page = await openSettings("features");
    const row = page.locator('[data-model="smart-turn"]');
    await row.getByRole("button", { name: "Download Smart Turn v3.2 CPU", exact: true }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => setup.requested(SMART_TURN)).toBe(true);
    await expect.poll(() => focused(page).getAttribute("aria-label")).toBe("Cancel");
    await native.emit("smart-turn-model-download://progress", { kind: "smartTurn", modelId: SMART_TURN, bytesDownloaded: 4_000_000, totalBytes: 8_679_182 });
    await expect.poll(() => politeText(page, "downloads")).toBe("Downloading Smart Turn v3.2 CPU, 46 percent.");
    expect(await axeViolations(page), "downloading").toEqual([]);
    await setup.playDownload(SMART_TURN);
    await expect.poll(() => politeText(page, "downloads")).toBe("Smart Turn v3.2 CPU is ready.");
    await expect.poll(() => focused(page).getAttribute("aria-label")).toBe("Remove Smart Turn v3.2 CPU");
  });
});

describe("the Features tab", () => {
  it.each(["light", "dark"] as const)("passes axe in its dimmed states in the %s theme, texts readable and the checkbox named by its row", async (appearance) => {
    withSettings({ general: { appearance } });
    const page = await openSettings("features");
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(appearance);
    // The default: the key off, so the key's row is dimmed.
    expect(await page.getByRole("checkbox", { name: "After dictation key Enabled", exact: true }).isChecked()).toBe(false);
    expect(await page.locator('[data-row="keyToPress"]').getAttribute("data-dimmed")).not.toBeNull();
    expect(await axeViolations(page), "the key off").toEqual([]);
    // A language Smart Turn lacks: the key's row and the Smart Turn row are greyed.
    await native.changeSettings({ dictation: { language: "is" } }, "main");
    await page.locator('[data-model="smart-turn"][data-dimmed]').waitFor();
    expect(await axeViolations(page), "a language without Smart Turn").toEqual([]);
  });
});

describe("the recorders in the settings window", () => {
  it("are pressed while recording, say so, say what they set, and keep the focus when the clear mark goes", async () => {
    const page = await openSettings("dictation");
    const pill = page.getByRole("button", { name: /^Activation shortcut/ });
    const status = page.locator(".recorder [role=status]");
    await pill.focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => pill.getAttribute("aria-pressed")).toBe("true");
    expect(await status.textContent()).toBe("Recording — press a shortcut, Escape cancels");
    expect(await axeViolations(page), "recording").toEqual([]);
    await page.keyboard.press("Control+Alt+KeyK");
    await expect.poll(() => status.textContent()).toBe("Shortcut set to \u2066Ctrl+Alt+K\u2069");
    expect(await pill.getAttribute("aria-pressed")).toBe("false");

    // Removing the shortcut from the keyboard: the clear mark goes, the focus stays on the recorder.
    await page.keyboard.press("Tab");
    await expect.poll(() => focused(page).getAttribute("aria-label")).toBe("Remove shortcut");
    await page.keyboard.press("Enter");
    await expect.poll(() => native.grabbed).toBeNull();
    await expect.poll(() => isFocused(pill)).toBe(true);
    expect(await status.textContent()).toBe("");
  });
});

describe("the HUD", () => {
  it("is a status named by its title and then its subtitle, and passes axe in both modes", async () => {
    native.hudMode = "listening";
    const hud = await native.open("status-hud", "?window=status-hud", { width: 260, height: 68 });
    await hud.getByRole("status", { name: /^Listening… \S.*/ }).waitFor();
    expect(await axeViolations(hud)).toEqual([]);
    await native.emit("status-hud://state", "transcribing");
    await hud.getByRole("status", { name: "Transcribing… On-device · Local model", exact: true }).waitFor();
    expect(await axeViolations(hud)).toEqual([]);
  });
});
