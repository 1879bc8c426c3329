// What a key press in a page becomes: the accelerator text of the dictation shortcut, or the key the
// engine presses after dictation. Codes are physical key codes, so the result does not depend on the
// keyboard layout.

import { DEFAULT_ACCELERATOR } from "./accelerator-glyphs";

export { DEFAULT_ACCELERATOR };
export const ACCELERATOR_PRESETS: readonly string[] = [DEFAULT_ACCELERATOR, "Control+Command+D"];
export const DEFAULT_FINAL_KEY = "enter";
export const FINAL_KEY_PRESETS: readonly string[] = [DEFAULT_FINAL_KEY, "shift-enter"];

/** The parts of a key-down event the recorders read. */
export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/**
 * The Command keys. WebKitGTK names the Super keys by the older codes "OSLeft" and "OSRight" and does
 * not set `metaKey` while they are held, so the recorders follow these keys themselves.
 */
const COMMAND_KEY_CODES: ReadonlySet<string> = new Set(["MetaLeft", "MetaRight", "OSLeft", "OSRight"]);

export function isCommandKeyCode(code: string): boolean {
  return COMMAND_KEY_CODES.has(code);
}

/** Modifier and lock keys: they never end a recording. */
const MODIFIER_AND_LOCK_CODES: ReadonlySet<string> = new Set([
  "ControlLeft",
  "ControlRight",
  "AltLeft",
  "AltRight",
  "ShiftLeft",
  "ShiftRight",
  ...COMMAND_KEY_CODES,
  "CapsLock",
  "Fn",
  "FnLock",
]);

export function isModifierOrLockCode(code: string): boolean {
  return MODIFIER_AND_LOCK_CODES.has(code);
}

const LETTER_CODE = /^Key([A-Z])$/;
const DIGIT_CODE = /^Digit([0-9])$/;

/** "Alt+Space", "Control+Shift+K": modifiers in a fixed order, then Space, a letter or a digit. */
export function acceleratorFromKeyPress(press: KeyPress): string | null {
  if (isModifierOrLockCode(press.code)) return null;
  const key = press.code === "Space" ? "Space" : (LETTER_CODE.exec(press.code) ?? DIGIT_CODE.exec(press.code))?.[1];
  if (key === undefined) return null;
  const modifiers = [
    press.ctrlKey && "Control",
    press.altKey && "Alt",
    press.shiftKey && "Shift",
    press.metaKey && "Command",
  ].filter((name): name is string => typeof name === "string");
  if (modifiers.length === 0) return null;
  return [...modifiers, key].join("+");
}

/** The named after-dictation keys and their labels. */
const NAMED_KEY_LABELS: Readonly<Record<string, string>> = {
  enter: "Enter",
  "shift-enter": "Shift + Enter",
  tab: "Tab",
  "shift-tab": "Shift + Tab",
  space: "Space",
  backspace: "Backspace",
  "arrow-up": "Arrow Up",
  "arrow-down": "Arrow Down",
  "arrow-left": "Arrow Left",
  "arrow-right": "Arrow Right",
};

/** Named keys without Shift, by code. */
const UNSHIFTED_NAMED_KEYS: Readonly<Record<string, string>> = {
  Space: "space",
  Backspace: "backspace",
  ArrowUp: "arrow-up",
  ArrowDown: "arrow-down",
  ArrowLeft: "arrow-left",
  ArrowRight: "arrow-right",
};

/** Key codes a physical after-dictation key may name, beside letters, digits and F1 to F20. */
const PHYSICAL_KEY_LABELS: Readonly<Record<string, string>> = {
  Enter: "Enter",
  NumpadEnter: "Numpad Enter",
  Tab: "Tab",
  Space: "Space",
  Backspace: "Backspace",
  ArrowUp: "Arrow Up",
  ArrowDown: "Arrow Down",
  ArrowLeft: "Arrow Left",
  ArrowRight: "Arrow Right",
  Backquote: "`",
  Minus: "-",
  Equal: "=",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Semicolon: ";",
  Quote: "'",
  Comma: ",",
  Period: ".",
  Slash: "/",
};

const FUNCTION_CODE = /^F([1-9]|1[0-9]|20)$/;

function physicalKeyLabel(code: string): string | null {
  if (Object.hasOwn(PHYSICAL_KEY_LABELS, code)) return PHYSICAL_KEY_LABELS[code]!;
  const letterOrDigit = LETTER_CODE.exec(code) ?? DIGIT_CODE.exec(code);
  if (letterOrDigit) return letterOrDigit[1]!;
  return FUNCTION_CODE.test(code) ? code : null;
}

export type FinalKeyCapture =
  | { kind: "cancel" }
  | { kind: "ignore" }
  | { kind: "unsupported" }
  | { kind: "key"; selectedKey: string; label: string };

function named(selectedKey: string): FinalKeyCapture {
  return { kind: "key", selectedKey, label: NAMED_KEY_LABELS[selectedKey]! };
}

function namedKey(press: KeyPress): FinalKeyCapture | null {
  if (press.ctrlKey || press.altKey || press.metaKey) return null;
  if (press.code === "Enter" || press.code === "NumpadEnter") return named(press.shiftKey ? "shift-enter" : "enter");
  if (press.code === "Tab") return named(press.shiftKey ? "shift-tab" : "tab");
  if (press.shiftKey || !Object.hasOwn(UNSHIFTED_NAMED_KEYS, press.code)) return null;
  return named(UNSHIFTED_NAMED_KEYS[press.code]!);
}

// `label` is what the settings store as `customKey`; `shown` is the name this desktop prints on the key.
const PHYSICAL_MODIFIERS = [
  { held: (press: KeyPress) => press.ctrlKey, token: "control", label: "Control", shown: "Ctrl" },
  { held: (press: KeyPress) => press.altKey, token: "alt", label: "Alt", shown: "Alt" },
  { held: (press: KeyPress) => press.shiftKey, token: "shift", label: "Shift", shown: "Shift" },
  { held: (press: KeyPress) => press.metaKey, token: "meta", label: "Command", shown: "Super" },
] as const;

/** The after-dictation key of a key press: a named key, "physical:…", or why there is none. */
export function finalKeyFromKeyPress(press: KeyPress): FinalKeyCapture {
  if (press.key === "Escape" || press.code === "Escape") return { kind: "cancel" };
  if (isModifierOrLockCode(press.code)) return { kind: "ignore" };
  const namedCapture = namedKey(press);
  if (namedCapture) return namedCapture;
  const keyLabel = physicalKeyLabel(press.code);
  if (keyLabel === null) return { kind: "unsupported" };
  const held = PHYSICAL_MODIFIERS.filter((modifier) => modifier.held(press));
  return {
    kind: "key",
    selectedKey: `physical:${[...held.map((modifier) => modifier.token), press.code].join("+")}`,
    label: [...held.map((modifier) => modifier.label), keyLabel].join(" + "),
  };
}

/** A stored "physical:control+KeyK" by the names this desktop prints ("Ctrl + K"); null when it is none. */
function shownPhysicalKey(selectedKey: string): string | null {
  if (!selectedKey.startsWith("physical:")) return null;
  const parts = selectedKey.slice("physical:".length).split("+");
  const keyLabel = physicalKeyLabel(parts[parts.length - 1]!);
  const tokens = new Set(parts.slice(0, -1));
  const modifiers = PHYSICAL_MODIFIERS.filter((modifier) => tokens.has(modifier.token));
  if (keyLabel === null || modifiers.length !== tokens.size || tokens.size !== parts.length - 1) return null;
  return [...modifiers.map((modifier) => modifier.shown), keyLabel].join(" + ");
}

/**
 * The stored key as the pages show it: the table's label, a physical key by this desktop's key names,
 * else the stored label, else the text.
 */
export function finalKeyLabel(selectedKey: string | null | undefined, customKey: string | null | undefined): string {
  const key = (selectedKey ?? "").trim() || DEFAULT_FINAL_KEY;
  if (key === "return") return NAMED_KEY_LABELS.enter!;
  if (Object.hasOwn(NAMED_KEY_LABELS, key)) return NAMED_KEY_LABELS[key]!;
  const physical = shownPhysicalKey(key);
  if (physical !== null) return physical;
  const label = (customKey ?? "").trim();
  return label !== "" ? label : key;
}
