import { describe, expect, it } from "vitest";
import { initialSmartTurn, reduceSmartTurn, type SmartTurnState } from "./smart-turn-download";
import { smartTurnRow } from "./smart-turn-row";
import { english } from "./translate";

const base = initialSmartTurn();
const state = (change: Partial<SmartTurnState>): SmartTurnState => ({ ...base, ...change });

describe("the Smart Turn row", () => {
  it.each([
    { name: "checking", state: base, subtitle: "Checking local model readiness.", badge: "Required", action: { kind: "download", enabled: false } },
    {
      name: "available",
      state: state({ availability: "available", canDownload: true, totalBytes: 8_679_182 }),
      subtitle: "Turn detection · runs offline",
      badge: "Required",
      action: { kind: "download", enabled: true },
    },
    {
      name: "downloading with a total",
      state: state({ availability: "downloading", bytesDownloaded: 4_300_000, totalBytes: 8_679_182 }),
      subtitle: "4 MB of 9 MB",
      badge: "Required",
      action: { kind: "progress", progress: { percent: 50, text: "50%", accessibleName: "Downloading" } },
    },
    {
      name: "connecting",
      state: state({ availability: "connecting" }),
      subtitle: "Turn detection · runs offline",
      badge: "Required",
      action: { kind: "progress", progress: { percent: null, text: "0%", accessibleName: "Connecting" } },
    },
    {
      name: "waiting for another process's download",
      state: state({ availability: "waiting" }),
      subtitle: "Waiting for another download",
      badge: "Required",
      action: { kind: "progress", progress: { percent: null, text: "0%", accessibleName: "Waiting for another download" } },
    },
    {
      name: "verifying",
      state: state({ availability: "verifying", bytesDownloaded: 9, totalBytes: 9 }),
      subtitle: "Turn detection · runs offline",
      badge: "Required",
      action: { kind: "progress", progress: { percent: null, text: "0%", accessibleName: "Verifying" } },
    },
    { name: "installed", state: state({ availability: "installed" }), subtitle: "Downloaded · runs offline", badge: "Ready", action: { kind: "remove" } },
    {
      name: "failed with a detail",
      state: state({ availability: "failed", canRetry: true, errorKind: "network", errorDetail: "offline" }),
      subtitle: "offline",
      badge: "Failed",
      action: { kind: "retry" },
    },
    {
      name: "a failed cancel command",
      state: reduceSmartTurn(state({ availability: "downloading" }), { type: "commandFailed", errorKind: "cancelled", detailKey: "settings.dictation.models.status.cancelled" }),
      subtitle: "Cancelled",
      badge: "Cancelled",
      action: { kind: "retry" },
    },
    {
      name: "unavailable",
      state: state({ availability: "unavailable" }),
      subtitle: "Model status could not be read right now.",
      badge: "Unavailable",
      action: { kind: "download", enabled: false },
    },
  ] as { name: string; state: SmartTurnState; subtitle: string; badge: string; action: unknown }[])("$name", ({ state: given, subtitle, badge, action }) => {
    const view = smartTurnRow(english, given, "en");
    expect(view).toMatchObject({ supported: true, title: "Smart Turn v3.2 CPU", subtitle, badge: { text: badge }, action });
  });

  it.each([
    { language: "is", subtitle: "Not available for Icelandic" },
    { language: "xx", subtitle: "Not available for xx" },
  ])("a language Smart Turn lacks: $language", ({ language, subtitle }) => {
    expect(smartTurnRow(english, state({ availability: "installed" }), language)).toMatchObject({
      supported: false,
      subtitle,
      badge: { text: "Unsupported language" },
      action: null,
    });
  });

  it("auto reads as English", () => {
    expect(smartTurnRow(english, base, "auto").supported).toBe(true);
  });
});
