import { describe, expect, it } from "vitest";
import { formatGb, formatGbDownloaded, formatMb, percentage, remainingSeconds, transferText } from "./model-formats";
import { english } from "./translate";

describe("sizes", () => {
  it.each([
    { bytes: 670_478_772, gb: "0.7 GB" },
    { bytes: 1_036_613_791, gb: "1.0 GB" },
    { bytes: 3_248_410_393, gb: "3.2 GB" },
    { bytes: 0, gb: "0.0 GB" },
    { bytes: 1_250_000_000, gb: "1.3 GB" },
  ])("$bytes bytes read $gb", ({ bytes, gb }) => {
    expect(formatGb(bytes)).toBe(gb);
  });

  it.each([
    { bytes: 1_290_000_000, gb: "1.2 GB" },
    { bytes: 2_300_000_000, gb: "2.3 GB" },
    { bytes: 4_100_000_000, gb: "4.1 GB" },
    { bytes: 99_999_999, gb: "0.0 GB" },
    { bytes: 1_000_000_000, gb: "1.0 GB" },
  ])("downloaded $bytes bytes are cut to $gb", ({ bytes, gb }) => {
    expect(formatGbDownloaded(bytes)).toBe(gb);
  });

  it.each([
    { bytes: 8_679_182, mb: "9 MB" },
    { bytes: 12_600_000, mb: "13 MB" },
    { bytes: 499_999, mb: "0 MB" },
  ])("$bytes bytes read $mb", ({ bytes, mb }) => {
    expect(formatMb(bytes)).toBe(mb);
  });
});

describe("percentage and time left", () => {
  it.each([
    { downloaded: 0, total: 0, percent: 0 },
    { downloaded: 5, total: -1, percent: 0 },
    { downloaded: 1, total: 3, percent: 33 },
    { downloaded: 2, total: 3, percent: 67 },
    { downloaded: 120, total: 100, percent: 100 },
    { downloaded: -5, total: 100, percent: 0 },
  ])("$downloaded of $total is $percent%", ({ downloaded, total, percent }) => {
    expect(percentage(downloaded, total)).toBe(percent);
  });

  it.each([
    { downloaded: 0, total: 100, rate: 10, seconds: 10 },
    { downloaded: 100, total: 100, rate: 10, seconds: undefined },
    { downloaded: 0, total: 100, rate: 0, seconds: undefined },
    { downloaded: 0, total: 100, rate: undefined, seconds: undefined },
    { downloaded: 200, total: 100, rate: 10, seconds: undefined },
  ])("$downloaded of $total at $rate leaves $seconds s", ({ downloaded, total, rate, seconds }) => {
    expect(remainingSeconds(downloaded, total, rate)).toBe(seconds);
  });
});

describe("the transfer line", () => {
  it.each([
    { downloaded: 1_234_567_890, total: 3_248_410_393, rate: 12_600_000, text: "1.2 GB of 3.2 GB · 13 MB/s · about 3 min left" },
    { downloaded: 1_234_567_890, total: 3_248_410_393, rate: undefined, text: "1.2 GB of 3.2 GB" },
    { downloaded: 1_234_567_890, total: 0, rate: 12_600_000, text: "1.2 GB of 0.0 GB" },
    { downloaded: 3_248_410_393, total: 3_248_410_393, rate: 12_600_000, text: "3.2 GB of 3.2 GB · 13 MB/s" },
    { downloaded: 3_000_000_000, total: 3_248_410_393, rate: 50_000_000, text: "3.0 GB of 3.2 GB · 50 MB/s · about 1 min" + " left" },
    { downloaded: 0, total: 3_248_410_393, rate: 1_000_000, text: "0.0 GB of 3.2 GB · 1 MB/s · about 54 min left" },
    { downloaded: 3_240_000_000, total: 3_248_410_393, rate: 1_000_000, text: "3.2 GB of 3.2 GB · 1 MB/s · about 1 min left" },
  ])("$text", ({ downloaded, total, rate, text }) => {
    expect(transferText(english, downloaded, total, rate)).toBe(text);
  });
});
