// What the HUD shows. Its texts are English in every interface language.
import { compactGlyphs, isolatedShortcut } from "../controls/accelerator-glyphs";

export type HudMode = "listening" | "transcribing";

export interface HudTexts {
  title: string;
  subtitle: string;
  indicator: "wave" | "dots";
}

/** Anything but "transcribing", null included, is listening. */
export function hudMode(value: unknown): HudMode {
  return value === "transcribing" ? "transcribing" : "listening";
}

export function hudTexts(mode: HudMode, accelerator: string | null, shortcutEnabled: boolean): HudTexts {
  if (mode === "transcribing") {
    return { title: "Transcribing…", subtitle: "On-device · Local model", indicator: "dots" };
  }
  const subtitle = shortcutEnabled ? `${isolatedShortcut(compactGlyphs(accelerator))} to stop` : "Stop from the menu bar";
  return { title: "Listening…", subtitle, indicator: "wave" };
}
