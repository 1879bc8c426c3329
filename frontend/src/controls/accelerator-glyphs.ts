// How an accelerator text ("Control+Shift+K") is shown: by the key names a Linux desktop prints (Ctrl,
// Alt, Shift, Super), in a compact or a spaced form. The stored text never changes, only what is read.

export const DEFAULT_ACCELERATOR = "Alt+Space";

/** The modifiers in their fixed order, each with every spelling the native shortcut reader accepts. */
const MODIFIER_NAMES: readonly (readonly [readonly string[], string])[] = [
  [["control", "ctrl"], "Ctrl"],
  [["alt", "option"], "Alt"],
  [["shift"], "Shift"],
  [["command", "cmd", "super", "cmdorctrl", "cmdorcontrol", "commandorctrl", "commandorcontrol"], "Super"],
];

const KEY_NAMES: Readonly<Record<string, string>> = {
  space: "Space",
  enter: "Enter",
  tab: "Tab",
  escape: "Esc",
  backspace: "Backspace",
  up: "↑",
  down: "↓",
  left: "←",
  right: "→",
};

/** Every name an accelerator can be shown with; the build ships a face for the symbols the text face lacks. */
export const ACCELERATOR_GLYPHS: readonly string[] = [
  ...MODIFIER_NAMES.map(([, shown]) => shown),
  ...Object.values(KEY_NAMES),
];

interface Names {
  modifiers: string[];
  key: string;
}

/** Modifiers in the fixed order whatever the text's order; unknown modifier parts are dropped. */
function readNames(accelerator: string | null | undefined): Names {
  const text = (accelerator ?? "").trim() || DEFAULT_ACCELERATOR;
  let parts = text
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "");
  if (parts.length === 0) parts = DEFAULT_ACCELERATOR.split("+");
  const key = parts[parts.length - 1]!;
  const held = new Set(parts.slice(0, -1).map((part) => part.toLowerCase()));
  const lowered = key.toLowerCase();
  return {
    modifiers: MODIFIER_NAMES.filter(([names]) => names.some((name) => held.has(name))).map(([, shown]) => shown),
    key: Object.hasOwn(KEY_NAMES, lowered) ? KEY_NAMES[lowered]! : key.toUpperCase(),
  };
}

/** "Alt+Space", "Ctrl+Super+D": used by the setup pages, messages and the HUD. */
export function compactGlyphs(accelerator: string | null | undefined): string {
  const { modifiers, key } = readNames(accelerator);
  return [...modifiers, key].join("+");
}

/** "Alt + Space", "Ctrl + Super + D": used by the settings pages. */
export function spacedGlyphs(accelerator: string | null | undefined): string {
  const { modifiers, key } = readNames(accelerator);
  return [...modifiers, key].join(" + ");
}

/**
 * A shortcut set into a sentence: isolated and left to right, so that a right-to-left text around it
 * neither reorders its keys nor is reordered by them.
 */
export function isolatedShortcut(shown: string): string {
  return `\u2066${shown}\u2069`;
}
