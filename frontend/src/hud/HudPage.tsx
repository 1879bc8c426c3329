import { useEffect, useId, useLayoutEffect, useRef, useState, type PointerEvent } from "react";
import { DEFAULT_ACCELERATOR } from "../controls/accelerator-glyphs";
import { getBridge } from "../core/bridge";
import { useMounted } from "../core/useMounted";
import { useSettingsSync } from "../core/useSettingsSync";
import { useTrayShown } from "../core/useTrayShown";
import { startWindowDrag } from "../core/window-drag";
import { hudMode, hudTexts, stopShortcut, type HudMode } from "./hud-texts";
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

/** The stored mode, then every revealed mode, each applied as it arrives; `reveals` counts the reveals. */
function useHudMode(): { mode: HudMode; reveals: number } {
  const [mode, setMode] = useState<HudMode>("listening");
  const [reveals, setReveals] = useState(0);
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
        if (!active) return;
        setMode(hudMode(payload));
        setReveals((count) => count + 1);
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
  return { mode, reveals };
}

/** The shortcut the settings ask for: none while switched off; the default while they cannot be read. */
function useAskedShortcut(): { asked: string | null } {
  const [shortcut, setShortcut] = useState<{ asked: string | null }>({ asked: DEFAULT_ACCELERATOR });
  useSettingsSync({
    onSnapshot: (settings) => {
      const value = settings?.dictation?.shortcut;
      const accelerator = typeof value?.accelerator === "string" ? value.accelerator : DEFAULT_ACCELERATOR;
      setShortcut({ asked: value?.enabled === false ? null : accelerator });
    },
    onError: (_error, phase) => {
      if (phase === "load") setShortcut({ asked: DEFAULT_ACCELERATOR });
    },
  });
  return shortcut;
}

/**
 * The shortcut the application holds (`active_shortcut`; none when another program took it), asked on
 * mount and again whenever `askAgain` changes. Undefined until the first answer; a failed ask changes
 * nothing, and an answer to an older ask that comes after a newer one's is dropped.
 */
function useHeldShortcut(askAgain: readonly unknown[]): string | null | undefined {
  const [held, setHeld] = useState<string | null | undefined>(undefined);
  const mounted = useMounted();
  const asks = useRef({ sent: 0, applied: 0 });
  useEffect(() => {
    const ask = ++asks.current.sent;
    getBridge()
      .invoke("active_shortcut")
      .then(
        (answer) => {
          if (!mounted() || ask < asks.current.applied) return;
          asks.current.applied = ask;
          setHeld(typeof answer === "string" ? answer : null);
        },
        () => {},
      );
  }, askAgain);
  return held;
}

function startDrag(event: PointerEvent<HTMLDivElement>): void {
  startWindowDrag(event, "Failed to drag status overlay:");
}

export function HudPage() {
  useStatusHudDocument();
  const { mode, reveals } = useHudMode();
  const settings = useAskedShortcut();
  // Asked again at every reveal and settings change: the shortcut held may have changed meanwhile.
  const held = useHeldShortcut([reveals, settings]);
  const texts = hudTexts(mode, stopShortcut(held, settings.asked), useTrayShown());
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
