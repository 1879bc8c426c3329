import { describe, expect, it } from "vitest";
import { downloadAnnouncement, nextAnnouncement, type AnnouncedDownload, type DownloadActivity } from "./download-announcements";
import { english } from "./translate";

const WHISPER = "Whisper Large v3 Turbo";
const row = (activity: DownloadActivity, detail = "99 languages · 1.0 GB"): AnnouncedDownload => ({ id: "whisper", name: WHISPER, activity, detail });

describe("download announcements", () => {
  it.each([
    { from: { kind: "idle" }, to: { kind: "connecting" }, said: "Connecting to the Whisper Large v3 Turbo server." },
    { from: { kind: "connecting" }, to: { kind: "waiting" }, said: "Waiting for another download of Whisper Large v3 Turbo to finish." },
    { from: { kind: "waiting" }, to: { kind: "downloading", percent: 0 }, said: "Downloading Whisper Large v3 Turbo, 0 percent." },
    { from: { kind: "waiting" }, to: { kind: "stopped", failed: false }, detail: "Cancelled", said: "Whisper Large v3 Turbo download stopped. Cancelled" },
    { from: { kind: "connecting" }, to: { kind: "downloading", percent: 29 }, said: "Downloading Whisper Large v3 Turbo, 29 percent." },
    { from: { kind: "downloading", percent: 29 }, to: { kind: "downloading", percent: 30 }, said: "Downloading Whisper Large v3 Turbo, 30 percent." },
    { from: { kind: "downloading", percent: 99 }, to: { kind: "verifying" }, said: "Verifying Whisper Large v3 Turbo." },
    { from: { kind: "verifying" }, to: { kind: "ready" }, said: "Whisper Large v3 Turbo is ready." },
    {
      from: { kind: "downloading", percent: 29 },
      to: { kind: "stopped", failed: true },
      detail: "Failed · 0.3 GB of 1.0 GB",
      said: "Whisper Large v3 Turbo download stopped. Failed · 0.3 GB of 1.0 GB",
      urgent: true,
    },
    { from: { kind: "connecting" }, to: { kind: "stopped", failed: false }, detail: "Cancelled", said: "Whisper Large v3 Turbo download stopped. Cancelled" },
  ] as { from: DownloadActivity; to: DownloadActivity; detail?: string; said: string; urgent?: boolean }[])(
    "$from.kind to $to.kind: $said",
    ({ from, to, detail, said, urgent = false }) => {
      expect(downloadAnnouncement(english, from, row(to, detail))).toEqual({ text: said, urgent });
    },
  );

  it.each([
    { case: "a row seen for the first time, already downloading", from: undefined, to: { kind: "downloading", percent: 40 } },
    { case: "no change", from: { kind: "downloading", percent: 40 }, to: { kind: "downloading", percent: 40 } },
    { case: "a model found present when the status is read", from: { kind: "idle" }, to: { kind: "ready" } },
    { case: "a failure reported by the status, with no download under way", from: { kind: "idle" }, to: { kind: "stopped", failed: true } },
    { case: "a ready model removed", from: { kind: "ready" }, to: { kind: "idle" } },
  ] as { case: string; from: DownloadActivity | undefined; to: DownloadActivity }[])("says nothing for $case", ({ from, to }) => {
    expect(downloadAnnouncement(english, from, row(to))).toBeNull();
  });

  it("follows every row and keeps the latest thing said", () => {
    const seen = new Map<string, DownloadActivity>();
    const rows = (whisper: DownloadActivity, parakeet: DownloadActivity) => [row(whisper), { ...row(parakeet), id: "parakeet", name: "Parakeet TDT 0.6b v3" }];
    expect(nextAnnouncement(english, seen, rows({ kind: "idle" }, { kind: "ready" }))).toBeNull();
    expect(nextAnnouncement(english, seen, rows({ kind: "connecting" }, { kind: "ready" }))?.text).toBe("Connecting to the Whisper Large v3 Turbo server.");
    expect(nextAnnouncement(english, seen, rows({ kind: "connecting" }, { kind: "ready" }))).toBeNull();
  });
});
