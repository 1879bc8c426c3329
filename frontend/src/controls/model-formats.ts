// Sizes, percentages and the transfer line of a download, sizes as the interface language writes them.
import type { LocaleCode } from "../i18n/locales";
import { formatSize } from "../i18n/numbers";
import type { Translate } from "./translate";

/** Bytes in GB to the nearest tenth, ".0" kept: 670,478,772 bytes read "0.7 GB" ("0,7 GB" in German). */
export function formatGb(bytes: number, locale: LocaleCode): string {
  return formatSize(locale, Math.round(bytes / 1e8) / 10, "gigabyte", 1);
}

/**
 * Bytes in GB cut down to one decimal, for the amount downloaded so far (1.29 reads 1.2). Dividing by
 * 10^8 first keeps the cut exact: 2.3 GB as 2.3 × 10 would be 22.999… and read 2.2.
 */
export function formatGbDownloaded(bytes: number, locale: LocaleCode): string {
  return formatSize(locale, Math.floor(bytes / 1e8) / 10, "gigabyte", 1);
}

/** Bytes in MB to the nearest whole number. */
export function formatMb(bytes: number, locale: LocaleCode): string {
  return formatSize(locale, Math.round(bytes / 1e6), "megabyte", 0);
}

/** 0 without a total, else the share to the nearest whole number, kept between 0 and 100. */
export function percentage(downloaded: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, Math.round((downloaded / total) * 100)));
}

/** Seconds left at a rate in bytes per second; none unless that is a positive finite number. */
export function remainingSeconds(downloaded: number, total: number, rate: number | undefined): number | undefined {
  if (rate === undefined) return undefined;
  const seconds = (total - downloaded) / rate;
  return Number.isFinite(seconds) && seconds > 0 ? seconds : undefined;
}

export function remainingText(t: Translate, seconds: number): string {
  const minutes = seconds < 60 ? 1 : Math.max(1, Math.round(seconds / 60));
  return t("settings.dictation.models.timeAboutMinutes", { minutes });
}

/** "1.2 GB of 3.2 GB · 13 MB/s · about 3 min left", or shorter without a rate or a time left. */
export function transferText(t: Translate, downloaded: number, total: number, rate?: number): string {
  const amounts = { downloaded: formatGbDownloaded(downloaded, t.locale), total: formatGb(total, t.locale) };
  if (rate === undefined || total === 0) return t("settings.dictation.models.transferBasic", amounts);
  const speed = formatMb(rate, t.locale);
  const seconds = remainingSeconds(downloaded, total, rate);
  if (seconds === undefined) return t("settings.dictation.models.transferWithRate", { ...amounts, speed });
  return t("settings.dictation.models.transferWithEta", { ...amounts, speed, remaining: remainingText(t, seconds) });
}
