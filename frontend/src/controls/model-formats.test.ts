import { describe, expect, it } from "vitest";
import { formatGb, formatGbDownloaded, formatMb, percentage, remainingSeconds, transferText } from "./model-formats";
import { translator } from "../i18n/text";
import { english } from "./translate";

/** Engines differ in the kind of space between a number and its unit. */
const spaced = (text: string) => text.replace(/[\u00a0\u202f]/gu, " ");

describe("sizes", () => {
  it.each([
    { bytes: 670_478_772, gb: "0.7 GB" },
    { bytes: 1_036_613_791, gb: "1.0 GB" },
    { bytes: 3_248_410_393, gb: "3.2 GB" },
    { bytes: 0, gb: "0.0 GB" },
    { bytes: 1_250_000_000, gb: "1.3 GB" },
  ])("$bytes bytes read $gb", ({ bytes, gb }) => {
    expect(formatGb(bytes, "en-US")).toBe(gb);
  });

  it.each([
    { bytes: 1_290_000_000, gb: "1.2 GB" },
    { bytes: 2_300_000_000, gb: "2.3 GB" },
    { bytes: 4_100_000_000, gb: "4.1 GB" },
    { bytes: 99_999_999, gb: "0.0 GB" },
    { bytes: 1_000_000_000, gb: "1.0 GB" },
  ])("downloaded $bytes bytes are cut to $gb", ({ bytes, gb }) => {
    expect(formatGbDownloaded(bytes, "en-US")).toBe(gb);
  });

  it.each([
    { bytes: 8_679_182, mb: "9 MB" },
    { bytes: 12_600_000, mb: "13 MB" },
    { bytes: 499_999, mb: "0 MB" },
  ])("$bytes bytes read $mb", ({ bytes, mb }) => {
    expect(formatMb(bytes, "en-US")).toBe(mb);
  });

  // The digits and decimal sign of the interface language; the unit's short name is the engine's.
  it.each([
    { locale: "de", gb: "0,7", downloaded: "1,2", mb: "13" },
    { locale: "fr", gb: "0,7", downloaded: "1,2", mb: "13" },
    { locale: "fa", gb: "۰٫۷", downloaded: "۱٫۲", mb: "۱۳" },
    { locale: "bn", gb: "০.৭", downloaded: "১.২", mb: "১৩" },
    { locale: "mr", gb: "०.७", downloaded: "१.२", mb: "१३" },
  ] as const)("in $locale sizes read $gb, $downloaded and $mb", ({ locale, gb, downloaded, mb }) => {
    expect(formatGb(670_478_772, locale)).toContain(gb);
    expect(formatGbDownloaded(1_290_000_000, locale)).toContain(downloaded);
    expect(formatMb(12_600_000, locale)).toContain(mb);
  });

  it("reads 0,7 GB in German", () => {
    expect(spaced(formatGb(670_478_772, "de"))).toBe("0,7 GB");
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

  it("writes its numbers as the interface language does", () => {
    expect(spaced(transferText(translator("de"), 1_234_567_890, 3_248_410_393, 12_600_000))).toBe("1,2 GB von 3,2 GB · 13 MB/s · noch etwa 3 Min.");
    const persian = transferText(translator("fa"), 1_234_567_890, 3_248_410_393, 126_000_000);
    for (const number of ["۱٫۲", "۳٫۲", "۱۲۶", "۱"]) expect(persian).toContain(number);
    expect(persian).not.toMatch(/[0-9]/u);
  });
});
