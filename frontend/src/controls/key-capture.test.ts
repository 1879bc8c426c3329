import { describe, expect, it } from "vitest";
import { acceleratorFromKeyPress, finalKeyFromKeyPress, finalKeyLabel, type KeyPress } from "./key-capture";

type Held = "ctrl" | "alt" | "shift" | "meta";

function press(code: string, held: Held[] = [], key = code): KeyPress {
  return {
    key,
    code,
    ctrlKey: held.includes("ctrl"),
    altKey: held.includes("alt"),
    shiftKey: held.includes("shift"),
    metaKey: held.includes("meta"),
  };
}

describe("accelerator from a key press", () => {
  it.each([
    { code: "Space", held: ["alt"], result: "Alt+Space" },
    { code: "KeyK", held: ["shift", "ctrl"], result: "Control+Shift+K" },
    { code: "Digit1", held: ["meta"], result: "Command+1" },
    { code: "KeyD", held: ["meta", "shift", "alt", "ctrl"], result: "Control+Alt+Shift+Command+D" },
    { code: "ShiftLeft", held: ["shift"], result: null },
    { code: "MetaRight", held: ["meta"], result: null },
    { code: "OSLeft", held: [], result: null },
    { code: "CapsLock", held: ["ctrl"], result: null },
    { code: "Enter", held: ["meta"], result: null },
    { code: "F5", held: ["ctrl"], result: null },
    { code: "Numpad1", held: ["ctrl"], result: null },
    { code: "KeyA", held: [], result: null },
    { code: "Space", held: [], result: null },
  ] as { code: string; held: Held[]; result: string | null }[])("$code with $held gives $result", ({ code, held, result }) => {
    expect(acceleratorFromKeyPress(press(code, held))).toBe(result);
  });

  it("reads the physical code, not the layout's key value", () => {
    // A French layout: the physical Q key types "a".
    expect(acceleratorFromKeyPress(press("KeyQ", ["ctrl"], "a"))).toBe("Control+Q");
  });
});

describe("after-dictation key from a key press", () => {
  it.each([
    { code: "Enter", held: [], key: "enter", label: "Enter" },
    { code: "Enter", held: ["shift"], key: "shift-enter", label: "Shift + Enter" },
    { code: "NumpadEnter", held: [], key: "enter", label: "Enter" },
    { code: "NumpadEnter", held: ["shift"], key: "shift-enter", label: "Shift + Enter" },
    { code: "Tab", held: [], key: "tab", label: "Tab" },
    { code: "Tab", held: ["shift"], key: "shift-tab", label: "Shift + Tab" },
    { code: "Space", held: [], key: "space", label: "Space" },
    { code: "Backspace", held: [], key: "backspace", label: "Backspace" },
    { code: "ArrowUp", held: [], key: "arrow-up", label: "Arrow Up" },
    { code: "ArrowDown", held: [], key: "arrow-down", label: "Arrow Down" },
    { code: "ArrowLeft", held: [], key: "arrow-left", label: "Arrow Left" },
    { code: "ArrowRight", held: [], key: "arrow-right", label: "Arrow Right" },
    // Shift names only Enter and Tab; Control, Alt and Command name nothing.
    { code: "Space", held: ["shift"], key: "physical:shift+Space", label: "Shift + Space" },
    { code: "ArrowUp", held: ["shift"], key: "physical:shift+ArrowUp", label: "Shift + Arrow Up" },
    { code: "Enter", held: ["ctrl"], key: "physical:control+Enter", label: "Control + Enter" },
    { code: "NumpadEnter", held: ["alt"], key: "physical:alt+NumpadEnter", label: "Alt + Numpad Enter" },
    { code: "Tab", held: ["meta", "shift"], key: "physical:shift+meta+Tab", label: "Shift + Command + Tab" },
    { code: "KeyK", held: ["meta"], key: "physical:meta+KeyK", label: "Command + K" },
    { code: "F5", held: ["shift", "ctrl"], key: "physical:control+shift+F5", label: "Control + Shift + F5" },
    { code: "Digit7", held: [], key: "physical:Digit7", label: "7" },
    { code: "F13", held: [], key: "physical:F13", label: "F13" },
    { code: "F20", held: [], key: "physical:F20", label: "F20" },
    { code: "Backquote", held: [], key: "physical:Backquote", label: "`" },
    { code: "Backslash", held: ["alt"], key: "physical:alt+Backslash", label: "Alt + \\" },
    { code: "Slash", held: ["ctrl", "alt", "shift", "meta"], key: "physical:control+alt+shift+meta+Slash", label: "Control + Alt + Shift + Command + /" },
  ] as { code: string; held: Held[]; key: string; label: string }[])("$code with $held gives $key", ({ code, held, key, label }) => {
    expect(finalKeyFromKeyPress(press(code, held))).toEqual({ kind: "key", selectedKey: key, label });
  });

  it.each([
    { what: "Escape", event: press("Escape"), kind: "cancel" },
    { what: "the Escape key value on another code", event: press("CapsLock", [], "Escape"), kind: "cancel" },
    { what: "Shift alone", event: press("ShiftLeft", ["shift"], "Shift"), kind: "ignore" },
    { what: "Fn", event: press("Fn"), kind: "ignore" },
    { what: "Super as WebKitGTK names it", event: press("OSRight", [], "Super"), kind: "ignore" },
    { what: "Home", event: press("Home"), kind: "unsupported" },
    { what: "F21", event: press("F21"), kind: "unsupported" },
    { what: "F0", event: press("F0"), kind: "unsupported" },
    { what: "Numpad7", event: press("Numpad7"), kind: "unsupported" },
    { what: "Control+Delete", event: press("Delete", ["ctrl"]), kind: "unsupported" },
  ])("$what gives $kind", ({ event, kind }) => {
    expect(finalKeyFromKeyPress(event)).toEqual({ kind });
  });
});

describe("label of a stored after-dictation key", () => {
  it.each([
    { selectedKey: "enter", customKey: "ignored", label: "Enter" },
    { selectedKey: " shift-enter ", customKey: null, label: "Shift + Enter" },
    { selectedKey: "return", customKey: null, label: "Enter" },
    { selectedKey: "", customKey: "Ctrl + X", label: "Enter" },
    { selectedKey: null, customKey: null, label: "Enter" },
    // A physical key reads by this desktop's key names, whatever label was stored with it.
    { selectedKey: "physical:meta+KeyK", customKey: " Command + K ", label: "Super + K" },
    { selectedKey: "physical:meta+KeyK", customKey: "  ", label: "Super + K" },
    { selectedKey: "physical:control+Enter", customKey: "Control + Enter", label: "Ctrl + Enter" },
    { selectedKey: "physical:shift+meta+Tab", customKey: "Shift + Command + Tab", label: "Shift + Super + Tab" },
    { selectedKey: "physical:control+alt+shift+meta+Slash", customKey: null, label: "Ctrl + Alt + Shift + Super + /" },
    { selectedKey: "physical:Digit7", customKey: "7", label: "7" },
    // What the desktop cannot name keeps the stored label, else the text.
    { selectedKey: "physical:hyper+KeyK", customKey: "Hyper + K", label: "Hyper + K" },
    { selectedKey: "physical:control+control+KeyK", customKey: " ", label: "physical:control+control+KeyK" },
    { selectedKey: "physical:Home", customKey: null, label: "physical:Home" },
    { selectedKey: "constructor", customKey: null, label: "constructor" },
  ])("$selectedKey with $customKey reads $label", ({ selectedKey, customKey, label }) => {
    expect(finalKeyLabel(selectedKey, customKey)).toBe(label);
  });
});
