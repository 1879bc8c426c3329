// The appearance setting applied to the document: `data-appearance` holds the normalised setting,
// `data-theme` the resolved theme. While the appearance is "auto" the theme follows the system.
import { useEffect, useState } from "react";
import { isNativePresent } from "./bridge";
import { useSettingsSync } from "./useSettingsSync";

export type Appearance = "auto" | "light" | "dark";
export type Theme = "light" | "dark";

const DARK_QUERY = "(prefers-color-scheme: dark)";

export function normaliseAppearance(value: unknown): Appearance {
  return value === "light" || value === "dark" ? value : "auto";
}

type MatchMedia = ((query: string) => MediaQueryList) | undefined;

function systemMatchMedia(): MatchMedia {
  return typeof window.matchMedia === "function" ? window.matchMedia.bind(window) : undefined;
}

export function resolveTheme(appearance: Appearance, matchMedia: MatchMedia): Theme {
  if (appearance !== "auto") return appearance;
  return matchMedia?.(DARK_QUERY).matches ? "dark" : "light";
}

export function applyAppearance(root: HTMLElement, value: unknown, matchMedia: MatchMedia): void {
  const appearance = normaliseAppearance(value);
  root.dataset.appearance = appearance;
  root.dataset.theme = resolveTheme(appearance, matchMedia);
}

/** Applies the appearance and, while it is "auto", re-applies it when the system theme switches. */
export function followAppearance(root: HTMLElement, value: unknown, matchMedia: MatchMedia): () => void {
  const appearance = normaliseAppearance(value);
  applyAppearance(root, appearance, matchMedia);
  if (appearance !== "auto" || !matchMedia) return () => {};
  const query = matchMedia(DARK_QUERY);
  const reapply = () => applyAppearance(root, appearance, matchMedia);
  query.addEventListener("change", reapply);
  return () => query.removeEventListener("change", reapply);
}

/**
 * The root's theme: follows `general.appearance` of every settings change, its own window's included.
 * It starts from the appearance already on the root (the shell puts it there before the page's first
 * paint), so the page does not show the system's theme until the settings have been read.
 */
export function useTheme(): void {
  const [appearance, setAppearance] = useState<Appearance>(() =>
    normaliseAppearance(document.documentElement.dataset.appearance),
  );
  useSettingsSync({
    enabled: isNativePresent(),
    includeOwn: true,
    onSnapshot: (settings) => setAppearance(normaliseAppearance(settings?.general?.appearance)),
    onError: (_error, phase) => {
      if (phase === "load") setAppearance("auto");
    },
  });
  useEffect(
    () => followAppearance(document.documentElement, appearance, systemMatchMedia()),
    [appearance],
  );
}
