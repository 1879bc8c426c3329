// Which page a window shows: the query `window=status-hud` first, then the window's label.
export type PageName = "hud" | "settings" | "main";

export function pickPage(search: string, windowLabel: string | undefined): PageName {
  if (new URLSearchParams(search).get("window") === "status-hud") return "hud";
  if (windowLabel === "settings") return "settings";
  if (windowLabel === "status-hud") return "hud";
  return "main";
}
