// How an accelerator text ("Control+Shift+K") is shown: as key glyphs in a compact or a spaced form.

export const DEFAULT_ACCELERATOR = "Alt+Space";

const MODIFIER_GLYPHS: readonly (readonly [string, string])[] = [
  ["Control", "⌃"],
  ["Alt", "⌥"],
  ["Shift", "⇧"],
  ["Command", "⌘"],
];

const KEY_GLYPHS: Readonly<Record<string, string>> = {
  Space: "Space",
  Enter: "↩",
  Tab: "⇥",
  Escape: "⎋",
  Backspace: "⌫",
  Up: "↑",
  Down: "↓",
  Left: "←",
  Right: "→",
};

/** Every glyph an accelerator can be shown with; the build ships a face for those the text face lacks. */
export const ACCELERATOR_GLYPHS: readonly string[] = [
  ...MODIFIER_GLYPHS.map(([, glyph]) => glyph),
  ...Object.values(KEY_GLYPHS),
];

interface Glyphs {
  modifiers: string[];
  key: string;
}

/** Modifiers in the fixed order whatever the text's order; unknown modifier parts are dropped. */
function readGlyphs(accelerator: string | null | undefined): Glyphs {
  const text = (accelerator ?? "").trim() || DEFAULT_ACCELERATOR;
  let parts = text
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part !== "");
  if (parts.length === 0) parts = DEFAULT_ACCELERATOR.split("+");
  const key = parts[parts.length - 1]!;
  const held = new Set(parts.slice(0, -1));
  return {
    modifiers: MODIFIER_GLYPHS.filter(([name]) => held.has(name)).map(([, glyph]) => glyph),
    key: Object.hasOwn(KEY_GLYPHS, key) ? KEY_GLYPHS[key]! : key.toUpperCase(),
  };
}

/** "⌥ Space", "⌃⌘D": used by the setup pages, messages and the HUD. */
export function compactGlyphs(accelerator: string | null | undefined): string {
  const { modifiers, key } = readGlyphs(accelerator);
  const gap = modifiers.length > 0 && key.length > 1 ? " " : "";
  return modifiers.join("") + gap + key;
}

/** "⌥ + Space", "⌃ + ⌘ + D": used by the settings pages. */
export function spacedGlyphs(accelerator: string | null | undefined): string {
  const { modifiers, key } = readGlyphs(accelerator);
  return [...modifiers, key].join(" + ");
}
