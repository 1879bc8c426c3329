import { describe, expect, it } from "vitest";
import { hudMode, hudTexts, stopShortcut } from "./hud-texts";

describe("the HUD's texts", () => {
  it.each([
    { mode: "listening", stop: "Alt+Space", tray: true, title: "Listening…", subtitle: "\u2066Alt+Space\u2069 to stop", indicator: "wave" },
    { mode: "listening", stop: "Alt+Space", tray: false, title: "Listening…", subtitle: "\u2066Alt+Space\u2069 to stop", indicator: "wave" },
    { mode: "listening", stop: "Control+Command+D", tray: false, title: "Listening…", subtitle: "\u2066Ctrl+Super+D\u2069 to stop", indicator: "wave" },
    { mode: "listening", stop: null, tray: true, title: "Listening…", subtitle: "Stop from the tray icon", indicator: "wave" },
    { mode: "listening", stop: null, tray: false, title: "Listening…", subtitle: "Stop from the Kestro window", indicator: "wave" },
    { mode: "transcribing", stop: "Alt+Space", tray: true, title: "Transcribing…", subtitle: "On-device · Local model", indicator: "dots" },
    { mode: "transcribing", stop: null, tray: false, title: "Transcribing…", subtitle: "On-device · Local model", indicator: "dots" },
  ] as const)("$mode, stopped by $stop, tray icon shown $tray", ({ mode, stop, tray, ...shown }) => {
    expect(hudTexts(mode, stop, tray)).toEqual(shown);
  });

  it.each([
    { held: undefined, asked: "Control+Shift+K", stop: "Control+Shift+K", why: "not known yet: what the settings ask for" },
    { held: undefined, asked: null, stop: null, why: "not known yet, switched off" },
    { held: null, asked: "Alt+Space", stop: null, why: "asked for but taken by another program" },
    { held: "Alt+Space", asked: "Control+Shift+K", stop: "Alt+Space", why: "the stored one refused, the default held" },
  ] as const)("stops with $stop when $why", ({ held, asked, stop }) => {
    expect(stopShortcut(held, asked)).toBe(stop);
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
