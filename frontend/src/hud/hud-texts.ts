// What the HUD shows. Its texts are English in every interface language.
import { compactGlyphs, isolatedShortcut } from "../controls/accelerator-glyphs";

export type HudMode = "listening" | "transcribing";

export interface HudTexts {
  title: string;
  subtitle: string;
  indicator: "wave" | "dots";
}

/** Where a dictation stops when no shortcut does: the menu of the application's icon in the panel's tray. */
export const STOP_WITHOUT_SHORTCUT = "Stop from the tray icon";

/** Anything but "transcribing", null included, is listening. */
export function hudMode(value: unknown): HudMode {
  return value === "transcribing" ? "transcribing" : "listening";
}

/** `stopShortcut`: the shortcut that stops the dictation, none when pressing one would do nothing. */
export function hudTexts(mode: HudMode, stopShortcut: string | null): HudTexts {
  if (mode === "transcribing") {
    return { title: "Transcribing…", subtitle: "On-device · Local model", indicator: "dots" };
  }
  const subtitle = stopShortcut === null ? STOP_WITHOUT_SHORTCUT : `${isolatedShortcut(compactGlyphs(stopShortcut))} to stop`;
  return { title: "Listening…", subtitle, indicator: "wave" };
}

/**
 * The shortcut that stops the dictation: the one the application holds (`held`, the answer of
 * `active_shortcut`) once it is known, until then the one the settings ask for (none while switched off).
 */
export function stopShortcut(held: string | null | undefined, asked: string | null): string | null {
  return held === undefined ? asked : held;
}
