import { describe, expect, it } from "vitest";
import { hudMode, hudTexts } from "./hud-texts";

describe("the HUD's texts", () => {
  it.each([
    { mode: "listening", accelerator: null, enabled: true, title: "Listening…", subtitle: "\u2066Alt+Space\u2069 to stop", indicator: "wave" },
    { mode: "listening", accelerator: "Control+Command+D", enabled: true, title: "Listening…", subtitle: "\u2066Ctrl+Super+D\u2069 to stop", indicator: "wave" },
    { mode: "listening", accelerator: "Control+Shift+K", enabled: false, title: "Listening…", subtitle: "Stop from the menu bar", indicator: "wave" },
    { mode: "listening", accelerator: null, enabled: false, title: "Listening…", subtitle: "Stop from the menu bar", indicator: "wave" },
    { mode: "transcribing", accelerator: "Alt+Space", enabled: true, title: "Transcribing…", subtitle: "On-device · Local model", indicator: "dots" },
    { mode: "transcribing", accelerator: null, enabled: false, title: "Transcribing…", subtitle: "On-device · Local model", indicator: "dots" },
  ] as const)("$mode, $accelerator, enabled $enabled", ({ mode, accelerator, enabled, ...shown }) => {
    expect(hudTexts(mode, accelerator, enabled)).toEqual(shown);
  });

  it.each([
    ["transcribing", "transcribing"],
    ["listening", "listening"],
    [null, "listening"],
    [undefined, "listening"],
    ["Transcribing", "listening"],
    [1, "listening"],
  ])("takes %s as %s", (value, mode) => {
    expect(hudMode(value)).toBe(mode);
  });
});
