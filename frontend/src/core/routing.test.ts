import { describe, expect, it } from "vitest";
import { pickPage } from "./routing";

describe("window routing", () => {
  it.each([
    { search: "?window=status-hud", label: "main", page: "hud" },
    { search: "?window=status-hud", label: undefined, page: "hud" },
    { search: "?settingsTab=about&window=status-hud", label: "settings", page: "hud" },
    { search: "", label: "status-hud", page: "hud" },
    { search: "", label: "settings", page: "settings" },
    { search: "?settingsTab=dictation", label: "settings", page: "settings" },
    { search: "", label: "main", page: "main" },
    { search: "", label: undefined, page: "main" },
    { search: "", label: "Settings", page: "main" },
    { search: "?window=settings", label: undefined, page: "main" },
    { search: "?window=STATUS-HUD", label: "main", page: "main" },
  ])("query '$search', label $label: $page", ({ search, label, page }) => {
    expect(pickPage(search, label)).toBe(page);
  });
});
