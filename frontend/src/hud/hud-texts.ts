// What the HUD shows. Its texts are English in every interface language.
import { compactGlyphs, isolatedShortcut } from "../controls/accelerator-glyphs";

export type HudMode = "listening" | "transcribing";

export interface HudTexts {
  title: string;
  subtitle: string;
  indicator: "wave" | "dots";
}

/** Where a dictation stops when no shortcut does: the menu of the application's icon in the panel's tray. */
export const STOP_FROM_TRAY = "Stop from the tray icon";
/** ... and when no tray host shows the icon: the main window's button, which the window list leads to. */
export const STOP_FROM_WINDOW = "Stop from the Kestro window";

/** Anything but "transcribing", null included, is listening. */
export function hudMode(value: unknown): HudMode {
  return value === "transcribing" ? "transcribing" : "listening";
}

/**
 * `stopShortcut`: the shortcut that stops the dictation, none when pressing one would do nothing;
 * `trayShown`: whether a tray host shows the icon, whose menu stops it.
 */
export function hudTexts(mode: HudMode, stopShortcut: string | null, trayShown: boolean): HudTexts {
  if (mode === "transcribing") {
    return { title: "Transcribing…", subtitle: "On-device · Local model", indicator: "dots" };
  }
  return { title: "Listening…", subtitle: stopLine(stopShortcut, trayShown), indicator: "wave" };
}

function stopLine(stopShortcut: string | null, trayShown: boolean): string {
  if (stopShortcut !== null) return `${isolatedShortcut(compactGlyphs(stopShortcut))} to stop`;
  return trayShown ? STOP_FROM_TRAY : STOP_FROM_WINDOW;
}

/**
 * The shortcut that stops the dictation: the one the application holds (`held`, the answer of
 * `active_shortcut`) once it is known, until then the one the settings ask for (none while switched off).
 */
export function stopShortcut(held: string | null | undefined, asked: string | null): string | null {
  return held === undefined ? asked : held;
}
