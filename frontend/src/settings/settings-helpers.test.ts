import { describe, expect, it } from "vitest";
import type { ModelSnapshot } from "../controls/model-rows";
import type { SpeechDownloadState } from "../controls/speech-download";
import { english } from "../controls/translate";
import type { Settings } from "../core/settings";
import { deviceLine, deviceOptions, devicePatch, type DeviceList } from "./input-devices";
import { permissionRow, permissionsNeedPolling, permissionStatus } from "./permissions";
import { initialTab, isTabId, tabForKey } from "./settings-tabs";
import { spokenLanguageLine, spokenLanguagePatch } from "./spoken-language";
import { updaterButton, updaterStatusLine, updaterView } from "./updater";
import { checkedWebOrigin } from "./web-origin";

const WHISPER = "whisper-large-v3-turbo-int8";

describe("the spoken-language patch", () => {
  const keyOn: Settings = { features: { afterDictationKey: { enabled: true } } };
  it.each([
    { code: "ja", settings: keyOn, patch: { dictation: { language: "ja", activeModelId: WHISPER }, general: { onboardingLanguageSelected: true } } },
    {
      code: "is",
      settings: keyOn,
      patch: {
        dictation: { language: "is", activeModelId: WHISPER },
        general: { onboardingLanguageSelected: true },
        features: { afterDictationKey: { enabled: false } },
      },
    },
    { code: "is", settings: {}, patch: { dictation: { language: "is", activeModelId: WHISPER }, general: { onboardingLanguageSelected: true } } },
    { code: "en", settings: keyOn, patch: { dictation: { language: "en" }, general: { onboardingLanguageSelected: true } } },
    { code: "el", settings: keyOn, patch: { dictation: { language: "el" }, general: { onboardingLanguageSelected: true }, features: { afterDictationKey: { enabled: false } } } },
    { code: "th", settings: {}, patch: { dictation: { language: "th", activeModelId: WHISPER }, general: { onboardingLanguageSelected: true } } },
  ])("$code", ({ code, settings, patch }) => {
    expect(spokenLanguagePatch(code, settings)).toEqual(patch);
  });
});

describe("the spoken-language line", () => {
  const ready = (installed: string[]): ModelSnapshot => ({
    kind: "ready",
    status: {
      state: "absent",
      id: "parakeet-tdt-0.6b-v3-int8",
      totalSize: 1,
      models: installed.map((id) => ({ id, state: "present", totalSize: 1 })),
    },
  });
  const downloading = new Map<string, SpeechDownloadState>([[WHISPER, { modelId: WHISPER, phase: "downloading", bytesDownloaded: 1, totalBytes: 9 }]]);
  it.each([
    { language: "el", snapshot: ready([]), downloads: new Map(), active: null, line: "Used for transcription accuracy; change anytime." },
    { language: "el", snapshot: ready([WHISPER]), downloads: downloading, active: WHISPER, line: "Used for transcription accuracy; change anytime." },
    { language: "th", snapshot: ready([]), downloads: new Map(), active: null, line: "Thai requires Whisper Large v3 Turbo; download it below" },
    { language: "th", snapshot: ready([WHISPER]), downloads: new Map(), active: WHISPER, line: "Used for transcription accuracy; change anytime." },
    { language: "th", snapshot: ready([WHISPER]), downloads: new Map(), active: "parakeet-tdt-0.6b-v3-int8", line: "Used for transcription accuracy; change anytime." },
    { language: "th", snapshot: ready([]), downloads: downloading, active: null, line: "Whisper Large v3 Turbo is downloading for Thai" },
    { language: "ja", snapshot: { kind: "unavailable" }, downloads: new Map(), active: null, line: "Japanese requires Whisper Large v3 Turbo; download it below" },
    {
      language: "ja",
      snapshot: { kind: "checking" },
      downloads: new Map([[WHISPER, { modelId: WHISPER, phase: "done", bytesDownloaded: 9, totalBytes: 9 }]]),
      active: WHISPER,
      line: "Used for transcription accuracy; change anytime.",
    },
  ] as { language: string; snapshot: ModelSnapshot; downloads: Map<string, SpeechDownloadState>; active: string | null; line: string }[])(
    "$language: $line",
    ({ language, snapshot, downloads, active, line }) => {
      const settings: Settings = { dictation: { language, activeModelId: active } };
      expect(spokenLanguageLine(english, settings, snapshot, downloads)).toBe(line);
    },
  );
});

describe("input devices", () => {
  const devices = [{ id: "mic-1", name: "Desk Mic", isDefault: true }];
  it.each([
    { list: { status: "checking", devices: [] }, stored: "gone", options: ["|System Default", "gone|gone"], line: "Applied when you next dictate." },
    { list: { status: "ready", devices }, stored: "gone", options: ["|System Default", "mic-1|Desk Mic", "gone|gone (Unavailable)"], line: "Selected microphone is unavailable." },
    { list: { status: "unavailable", devices }, stored: "gone", options: ["|System Default", "mic-1|Desk Mic", "gone|gone"], line: "Could not load input devices." },
    { list: { status: "ready", devices }, stored: "mic-1", options: ["|System Default", "mic-1|Desk Mic"], line: "Applied when you next dictate." },
    { list: { status: "ready", devices }, stored: null, options: ["|System Default", "mic-1|Desk Mic"], line: "Applied when you next dictate." },
    { list: { status: "ready", devices }, stored: "", options: ["|System Default", "mic-1|Desk Mic"], line: "Applied when you next dictate." },
  ] as { list: DeviceList; stored: string | null; options: string[]; line: string }[])("$list.status with $stored", ({ list, stored, options, line }) => {
    expect(deviceOptions(english, list, stored).map((option) => `${option.value}|${option.label}`)).toEqual(options);
    expect(english(deviceLine(list, stored))).toBe(line);
  });

  it("the empty value writes null", () => {
    expect([devicePatch(""), devicePatch("mic-1")]).toEqual([{ dictation: { inputDeviceId: null } }, { dictation: { inputDeviceId: "mic-1" } }]);
  });
});

describe("permission rows", () => {
  it.each([
    { kind: "microphone", status: undefined, badge: "Checking", action: null },
    { kind: "microphone", status: "granted", badge: "Granted", action: "openSystemSettings" },
    { kind: "microphone", status: "notDetermined", badge: "Required", action: "requestMicrophone" },
    { kind: "microphone", status: "denied", badge: "Denied", action: "openSystemSettings" },
    { kind: "microphone", status: "restricted", badge: "Restricted", action: "openSystemSettings" },
    { kind: "microphone", status: "unsupported", badge: "Unavailable", action: null },
    { kind: "accessibility", status: "granted", badge: "Granted", action: "openSystemSettings" },
    { kind: "accessibility", status: "notDetermined", badge: "Required", action: "promptAccessibilityThenOpenSystemSettings" },
    { kind: "accessibility", status: "denied", badge: "Required", action: "promptAccessibilityThenOpenSystemSettings" },
    { kind: "accessibility", status: "unsupported", badge: "Unavailable", action: null },
  ] as const)("$kind $status: $badge", ({ kind, status, badge, action }) => {
    const row = permissionRow(kind, status);
    expect([english(row.badge), row.action]).toEqual([badge, action]);
  });

  it.each([
    { statuses: [undefined, "granted"], poll: true },
    { statuses: ["granted", "unsupported"], poll: false },
    { statuses: ["granted", "notDetermined"], poll: true },
    { statuses: ["denied", "granted"], poll: true },
  ] as const)("polls $statuses: $poll", ({ statuses, poll }) => {
    expect(permissionsNeedPolling(statuses)).toBe(poll);
  });

  it("an answer that is no status reads as unsupported", () => {
    expect([permissionStatus("granted"), permissionStatus("maybe"), permissionStatus(4)]).toEqual(["granted", "unsupported", "unsupported"]);
  });
});

describe("the updater view", () => {
  it.each([
    { check: { status: "idle" }, line: null, button: "Check for Updates", disabled: false },
    { check: { status: "checking" }, line: "Checking for updates…", button: "Check for Updates", disabled: true },
    { check: { status: "available", availableVersion: "1.2.0" }, line: "Version 1.2.0 is available", button: "Download Update", disabled: false },
    { check: { status: "available", availableVersion: null }, line: "Version newer version is available", button: "Download Update", disabled: false },
    { check: { status: "downloading", availableVersion: "1.2.0" }, line: "Downloading version 1.2.0…", button: "Check for Updates", disabled: true },
    // A downloaded update and one installed but waiting for its restart both report "ready".
    { check: { status: "ready", availableVersion: "1.2.0", notes: "Fixes" }, line: "Version 1.2.0 is ready to install", button: "Restart to Update", disabled: false },
    { check: { status: "ready", availableVersion: "1.2.0", notes: null }, line: "Version 1.2.0 is ready to install", button: "Restart to Update", disabled: false },
    { check: { status: "installing", availableVersion: "1.2.0" }, line: "Downloading and installing…", button: "Check for Updates", disabled: true },
    { check: { status: "up-to-date" }, line: "Kestro is up to date", button: "Check for Updates", disabled: false },
    { check: { status: "not-configured" }, line: "Updates are not available yet", button: "Check for Updates", disabled: false },
    { check: { status: "error", notes: "signature mismatch" }, line: "signature mismatch", button: "Check for Updates", disabled: false },
    { check: { status: "error", notes: null }, line: "Update failed", button: "Check for Updates", disabled: false },
    { check: { status: "sideways" }, line: null, button: "Check for Updates", disabled: false },
  ])("$check.status $check.availableVersion", ({ check, line, button, disabled }) => {
    const view = updaterView(check);
    expect(updaterStatusLine(english, view)).toBe(line);
    const main = updaterButton(view);
    expect([english(main.label), main.disabled]).toEqual([button, disabled]);
  });
});

describe("tabs", () => {
  it.each([
    { search: "?settingsTab=permissions", tab: "permissions" },
    { search: "?settingsTab=Permissions", tab: "general" },
    { search: "?settingsTab=", tab: "general" },
    { search: "", tab: "general" },
  ])("$search opens $tab", ({ search, tab }) => {
    expect(initialTab(search)).toBe(tab);
  });

  it.each([
    { from: "general", key: "ArrowLeft", to: "about" },
    { from: "about", key: "ArrowRight", to: "general" },
    { from: "dictation", key: "ArrowDown", to: "features" },
    { from: "dictation", key: "ArrowUp", to: "general" },
    { from: "features", key: "End", to: "about" },
    { from: "features", key: "Home", to: "general" },
    { from: "features", key: "Enter", to: null },
  ] as const)("$key from $from selects $to", ({ from, key, to }) => {
    expect(tabForKey(from, key)).toBe(to);
  });

  it("only a text names a tab", () => {
    expect([isTabId("about"), isTabId(3), isTabId(["about"]), isTabId("About")]).toEqual([true, false, false, false]);
  });
});

describe("the product's web origin", () => {
  it.each(["https://kestro.app", "https://www.kestro.app:8443"])("%s is accepted", (origin) => {
    expect(checkedWebOrigin(origin)).toBe(origin);
  });

  it.each([
    "http://kestro.app",
    "https://kestro.app/",
    "https://kestro.app/site",
    "https://kestro.app?x=1",
    "https://kestro.app#top",
    "https://user:pw@kestro.app",
    "https://KESTRO.app",
    "kestro.app",
    "javascript:alert(1)",
    "",
  ])("%s is refused", (origin) => {
    expect(() => checkedWebOrigin(origin)).toThrow();
  });
});
