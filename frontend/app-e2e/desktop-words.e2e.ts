// What a Linux user reads in the running application: shortcuts by this desktop's key names and left to
// right in Arabic (the setup step and the settings), no page naming another desktop's computer, system,
// file manager or parts, a Permissions row that says why its Open button opened nothing on a desktop
// without a settings panel, and numbers and sizes as the interface language writes them.
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { OTHER_DESKTOP_NAMES, OTHER_DESKTOP_PARTS } from "../src/i18n/build/check";
import { appTestScope, KESTRO, RunningApp, SKIP_OUTSIDE_RIGS, textOf, until } from "./app-driver";

const scope = appTestScope();
// An arrow ends the shortcut with a character of no direction of its own, which a right-to-left line
// would move to the front unless the shortcut is isolated.
const STORED = "Control+Alt+Left";

/** The characters of the first text that `selector` finds holding `shown`, in their order on screen. */
const onScreenOrder = (selector: string, shown: string) => `(() => {
  const root = document.querySelector(${JSON.stringify(selector)});
  if (!root) return null;
  const characters = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let offset = 0; offset < node.data.length; offset += 1) characters.push({ node, offset, character: node.data[offset] });
  }
  const start = characters.map((entry) => entry.character).join("").indexOf(${JSON.stringify(shown)});
  if (start < 0) return null;
  return characters
    .slice(start, start + ${shown.length})
    .filter(({ character }) => !/[\\s\\u2066-\\u2069]/u.test(character))
    .map(({ node, offset, character }) => {
      const range = document.createRange();
      range.setStart(node, offset);
      range.setEnd(node, offset + 1);
      return { character, left: range.getBoundingClientRect().left };
    })
    .sort((a, b) => a.left - b.left)
    .map((entry) => entry.character)
    .join("");
})()`;

async function readsLeftToRight(running: RunningApp, label: string, selector: string, shown: string): Promise<void> {
  await until(
    () => running.evaluate<string | null>(label, onScreenOrder(selector, shown)),
    (order) => order === shown.replace(/[\s\u2066-\u2069]/gu, ""),
    `${selector} in the ${label} window reading ${shown} left to right`,
  );
}

function openLink(running: RunningApp, url: string): void {
  const second = spawnSync(KESTRO, [url], { env: running.env, encoding: "utf8", timeout: 60_000 });
  expect(second.status).toBe(0);
}

const pageText = (running: RunningApp, label: string) => running.evaluate<string>(label, "document.body.innerText");

describe.skipIf(SKIP_OUTSIDE_RIGS)("this desktop's words in the running application", () => {
  it("shows shortcuts by Linux key names, left to right in Arabic, on the setup step and in the settings", async () => {
    const running = await RunningApp.start((home) => {
      mkdirSync(join(home, "config"), { recursive: true });
      writeFileSync(
        join(home, "config", "settings.json"),
        JSON.stringify({ general: { onboardingResumeStep: 8, interfaceLanguage: "ar" }, dictation: { shortcut: { enabled: true, accelerator: STORED } } }),
      );
    });
    scope.app = running;
    await until(() => running.evaluate<string>("main", "document.documentElement.dir"), (dir) => dir === "rtl", "the main window in Arabic");
    await readsLeftToRight(running, "main", ".shortcut-card-head .recorder-pill", "Ctrl+Alt+←");
    await until(
      () => running.evaluate<string[]>("main", `[...document.querySelectorAll(".presets button")].map((b) => b.textContent)`),
      (presets) => JSON.stringify(presets) === JSON.stringify(["Alt+Space", "Ctrl+Super+D"]),
      "the presets by Linux key names (the fn preset gone with a custom shortcut)",
    );
    await readsLeftToRight(running, "main", ".presets button:last-child", "Ctrl+Super+D");
    // The window buttons take a top corner down to 50 px: the sidebar's name starts 12 px below.
    expect(await running.evaluate<number>("main", "document.querySelector('.sidebar-brand').getBoundingClientRect().top")).toBeGreaterThanOrEqual(62);

    openLink(running, "kestro://settings/dictation");
    await readsLeftToRight(running, "settings", "[data-row='activationShortcut'] .recorder-pill", "Ctrl + Alt + ←");
    // Stored as written, shown by this desktop's names.
    expect(running.settingsFile().dictation.shortcut.accelerator).toBe(STORED);
  });

  it("names this computer and Linux on every settings tab, and says why Open opened nothing", async () => {
    const running = await RunningApp.start();
    scope.app = running;
    openLink(running, "kestro://settings/general");
    for (const tab of ["general", "dictation", "features", "permissions", "about"]) {
      openLink(running, `kestro://settings/${tab}`);
      await until(() => running.evaluate<string | null>("settings", "document.querySelector('[data-tab]')?.dataset.tab ?? null"), (shown) => shown === tab, `the ${tab} tab`);
      if (tab === "about") await until(() => pageText(running, "settings"), (text) => text.includes("On-device dictation for Linux"), "the About tagline");
      if (tab === "dictation") await until(() => pageText(running, "settings"), (text) => text.includes("Open Folder"), "the models folder button");
      const text = await pageText(running, "settings");
      expect((OTHER_DESKTOP_NAMES.exec(text) ?? OTHER_DESKTOP_PARTS.exec(text))?.[0], `the ${tab} tab`).toBeUndefined();
    }

    // This desktop has no settings panel (no gnome-control-center on the test display): the row says so.
    openLink(running, "kestro://settings/permissions");
    const note = "[data-row='microphone'] [role='status']";
    await until(() => running.evaluate<string | null>("settings", textOf("[data-row='microphone'] button")), (label) => label === "Open", "the microphone row's Open");
    expect(await running.evaluate<string | null>("settings", textOf(note))).toBe("");
    await running.pointerClick("settings", "[data-row='microphone'] button");
    await until(() => running.evaluate<string | null>("settings", textOf(note)), (text) => text === "This desktop has no settings panel to open.", "the row's reason");
  });

  it.each([
    // The sizes of the speech models (0.7, 1.0 and 3.2 GB) and their language counts.
    { locale: "de", sizes: ["0,7", "1,0"], foreignDigits: null },
    { locale: "fa", sizes: ["۰٫۷", "۱٫۰"], foreignDigits: /[0-9]/u },
  ])("writes the model list's numbers and sizes as $locale does", async ({ locale, sizes, foreignDigits }) => {
    const running = await RunningApp.start((home) => {
      mkdirSync(join(home, "config"), { recursive: true });
      writeFileSync(join(home, "config", "settings.json"), JSON.stringify({ general: { interfaceLanguage: locale } }));
    });
    scope.app = running;
    openLink(running, "kestro://settings/dictation");
    const details = `[...document.querySelectorAll("[data-model] .model-row-detail")].map((line) => line.textContent)`;
    const shown = await until(
      () => running.evaluate<string[]>("settings", details),
      (lines) => lines.length > 1 && sizes.every((size) => lines.some((line) => line.includes(size))),
      `the model rows' sizes in ${locale}`,
    );
    if (foreignDigits) expect(shown.filter((line) => foreignDigits.test(line))).toEqual([]);
  });
});
