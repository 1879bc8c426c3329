import { useEffect, useId, useLayoutEffect, useState, type PointerEvent } from "react";
import { getBridge } from "../core/bridge";
import { useSettingsSync } from "../core/useSettingsSync";
import { startWindowDrag } from "../core/window-drag";
import { hudMode, hudTexts, type HudMode } from "./hud-texts";
import "./hud.css";

const WAVE_BAR_HEIGHTS = [10, 20, 32, 16, 26, 12, 22];
const DOT_OPACITIES = [1, 0.55, 0.3];

/** Marks the document so the page styles make html, body and root transparent. */
function useStatusHudDocument(): void {
  useLayoutEffect(() => {
    const marked = [document.documentElement, document.body];
    for (const element of marked) element.dataset.window = "status-hud";
    return () => {
      for (const element of marked) delete element.dataset.window;
    };
  }, []);
}

/** The stored mode, then every revealed mode, each applied as it arrives. */
function useHudMode(): HudMode {
  const [mode, setMode] = useState<HudMode>("listening");
  useEffect(() => {
    let active = true;
    let unsubscribe: (() => void) | undefined;
    const bridge = getBridge();
    bridge.invoke("status_hud_state").then(
      (stored) => active && setMode(hudMode(stored)),
      () => active && setMode("listening"),
    );
    bridge
      .listen("status-hud://state", ({ payload }) => {
        if (active) setMode(hudMode(payload));
      })
      .then(
        (stop) => {
          if (active) unsubscribe = stop;
          else stop();
        },
        (error) => console.error("Failed to listen for status overlay state:", error),
      );
    return () => {
      active = false;
      unsubscribe?.();
    };
  }, []);
  return mode;
}

function useShortcut(): { accelerator: string | null; enabled: boolean } {
  const [shortcut, setShortcut] = useState({ accelerator: null as string | null, enabled: true });
  useSettingsSync({
    onSnapshot: (settings) => {
      const value = settings?.dictation?.shortcut;
      setShortcut({
        accelerator: typeof value?.accelerator === "string" ? value.accelerator : null,
        enabled: value?.enabled !== false,
      });
    },
    onError: (_error, phase) => {
      if (phase === "load") setShortcut({ accelerator: null, enabled: true });
    },
  });
  return shortcut;
}

function startDrag(event: PointerEvent<HTMLDivElement>): void {
  startWindowDrag(event, "Failed to drag status overlay:");
}

export function HudPage() {
  useStatusHudDocument();
  const mode = useHudMode();
  const shortcut = useShortcut();
  const texts = hudTexts(mode, shortcut.accelerator, shortcut.enabled);
  const titleId = useId();
  const subtitleId = useId();
  return (
    <div className="hud-page" data-page="status-hud">
      {/* Named by the title, then the subtitle: a name of the title alone would hide the subtitle. */}
      <div className="hud-pill" role="status" aria-labelledby={`${titleId} ${subtitleId}`} onPointerDown={startDrag}>
        {texts.indicator === "wave" ? (
          <div className="hud-wave" aria-hidden="true" data-indicator="wave">
            {WAVE_BAR_HEIGHTS.map((height, i) => (
              <span key={i} style={{ height }} />
            ))}
          </div>
        ) : (
          <div className="hud-dots" aria-hidden="true" data-indicator="dots">
            {DOT_OPACITIES.map((opacity, i) => (
              <span key={i} style={{ opacity }} />
            ))}
          </div>
        )}
        {/* The HUD's texts are English in every interface language, so they read left to right. */}
        <div className="hud-text" dir="ltr" lang="en">
          <span className="hud-title" id={titleId}>
            {texts.title}
          </span>
          <span className="hud-subtitle" id={subtitleId}>
            {texts.subtitle}
          </span>
        </div>
      </div>
    </div>
  );
}
