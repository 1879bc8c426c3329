import { describe, expect, it } from "vitest";
import { SPEECH_MODELS } from "./model-catalogue";
import { groupRows, modelRows, type ModelRow, type ModelSnapshot } from "./model-rows";
import type { ModelStatus, SpeechDownloadState, SpeechModelStatusRow } from "./speech-download";
import { english } from "./translate";

const PARAKEET = "parakeet-tdt-0.6b-v3-int8";
const LARGE = "parakeet-tdt-1.1b-int8";
const WHISPER = "whisper-large-v3-turbo-int8";

/** A status whose rows are absent and downloadable, with some overrides per model. */
function status(overrides: Record<string, Partial<SpeechModelStatusRow>> = {}): ModelStatus {
  const models = SPEECH_MODELS.map((model, index) => ({
    id: model.id,
    name: model.name,
    state: "absent",
    totalSize: model.totalSize,
    languages: model.languages.map((language) => language.code),
    primary: index === 0,
    canDownload: true,
    canRetry: false,
    ...overrides[model.id],
  }));
  return { state: models[0]!.state, id: PARAKEET, totalSize: models[0]!.totalSize, modelsRoot: "/data/models", models };
}

const installed = { state: "present" } as const;

function rows(
  language: string,
  snapshot: ModelSnapshot,
  activeModelId: string | null = null,
  downloads: Record<string, SpeechDownloadState> = {},
): Record<string, ModelRow> {
  const list = modelRows({ snapshot, downloads: new Map(Object.entries(downloads)), language, activeModelId, t: english });
  return Object.fromEntries(list.map((row) => [row.id, row]));
}

const ready = (overrides?: Record<string, Partial<SpeechModelStatusRow>>): ModelSnapshot => ({ kind: "ready", status: status(overrides) });

describe("speech model rows", () => {
  it("Japanese: Whisper is required and offers Download even when the status says it cannot", () => {
    const list = rows("ja", ready({ [PARAKEET]: installed, [WHISPER]: { canDownload: false } }), PARAKEET);
    expect(list[WHISPER]).toMatchObject({
      badge: { text: "Required for Japanese", tone: "accent" },
      detail: "99 languages · includes Japanese · 1.0 GB",
      actions: ["download"],
      highlighted: true,
    });
    expect(list[PARAKEET]).toMatchObject({ badge: { text: "Not for Japanese", tone: "warning", dot: true }, actions: ["remove"] });
    expect(list[LARGE]).toMatchObject({ badge: null, detail: "1 language · 3.2 GB · Higher accuracy", actions: ["download"] });
  });

  it("English with the primary model active: the installed 1.1B model offers Select", () => {
    const list = rows("en", ready({ [PARAKEET]: installed, [LARGE]: installed }), PARAKEET);
    expect(list[PARAKEET]).toMatchObject({
      badge: { text: "Active", dot: true },
      detail: "25 languages · 0.7 GB · Fastest",
      actions: ["remove"],
      tileFilled: true,
    });
    expect(list[LARGE]).toMatchObject({ badge: null, detail: "1 language · 3.2 GB · Higher accuracy", actions: ["select", "remove"] });
    expect(list[WHISPER]).toMatchObject({ detail: "99 languages · 1.0 GB · Most languages", actions: ["download"] });
  });

  it("German with the 1.1B model installed: Not for German and Remove, no Select", () => {
    const list = rows("de", ready({ [LARGE]: installed }), null);
    expect(list[LARGE]).toMatchObject({ badge: { text: "Not for German" }, actions: ["remove"] });
    expect(list[PARAKEET]).toMatchObject({ badge: null, actions: ["download"] });
  });

  it("the required model, when active, cannot be removed", () => {
    const list = rows("ja", ready({ [WHISPER]: installed }), WHISPER);
    expect(list[WHISPER]).toMatchObject({ badge: { text: "Active" }, actions: [] });
  });

  it("an installed model that cannot be selected reads Ready; one that can offers Select", () => {
    const thai = rows("th", ready({ [WHISPER]: installed }), PARAKEET);
    expect(thai[WHISPER]).toMatchObject({ badge: { text: "Ready", tone: "success" }, actions: ["remove"] });
    const french = rows("fr", ready({ [PARAKEET]: installed, [WHISPER]: installed }), WHISPER);
    expect(french[WHISPER]!.badge?.text).toBe("Active");
    expect(french[PARAKEET]).toMatchObject({ badge: null, actions: ["select", "remove"] });
  });

  it("the page's download state wins over the status row", () => {
    const downloads = {
      [WHISPER]: { modelId: WHISPER, phase: "downloading", bytesDownloaded: 500_000_000, totalBytes: 0, ratePerSec: 10_000_000 },
    } as Record<string, SpeechDownloadState>;
    const list = rows("ja", ready({ [WHISPER]: { state: "failed", errorDetail: "old", bytesPresent: 100 } }), null, downloads);
    expect(list[WHISPER]).toMatchObject({
      detail: "0.5 GB of 1.0 GB · 10 MB/s · about 1 min left",
      progress: { percent: 48, text: "48%", accessibleName: "48%" },
      actions: [],
      highlighted: true,
    });
  });

  it("a download waiting for another process's says so, from the page's state and from the status row", () => {
    const downloads = {
      [WHISPER]: { modelId: WHISPER, phase: "waiting", bytesDownloaded: 0, totalBytes: 1_036_613_791 },
    } as Record<string, SpeechDownloadState>;
    expect(rows("ja", ready(), null, downloads)[WHISPER]).toMatchObject({ detail: "Waiting for another download", actions: [] });
    expect(rows("ja", ready({ [WHISPER]: { state: "waiting" } }), null)[WHISPER]).toMatchObject({
      detail: "Waiting for another download",
      actions: [],
    });
  });

  it.each([
    { phase: "connecting", bytes: 0, progress: { percent: null, text: "0%", accessibleName: "Downloading" } },
    { phase: "waiting", bytes: 0, progress: { percent: null, text: "0%", accessibleName: "Waiting for another download" } },
    { phase: "verifying", bytes: 1_036_613_791, progress: { percent: 100, text: "100%", accessibleName: "Verifying" } },
  ] as const)("the progress control while $phase", ({ phase, bytes, progress }) => {
    const downloads = { [WHISPER]: { modelId: WHISPER, phase, bytesDownloaded: bytes, totalBytes: 1_036_613_791 } };
    expect(rows("ja", ready(), null, downloads)[WHISPER]!.progress).toEqual(progress);
  });

  it.each([
    { name: "a failure with bytes", row: { state: "failed", errorDetail: "digest mismatch", bytesPresent: 200_000_000, canRetry: true }, badge: "Failed", detail: "digest mismatch · 0.2 GB of 1.0 GB", action: "retry" },
    { name: "a failure without detail", row: { state: "failed", canRetry: false, canDownload: false }, badge: "Failed", detail: "Failed", action: "retry" },
    { name: "a cancellation", row: { state: "cancelled", canRetry: true }, badge: "Cancelled", detail: "Cancelled", action: "retry" },
    { name: "a model the status cannot offer", row: { state: "unavailable", canDownload: false }, badge: "Unavailable", detail: "99 languages · 1.0 GB · Most languages", action: undefined },
  ])("$name", ({ row, badge, detail, action }) => {
    const list = rows("en", ready({ [WHISPER]: row }), null);
    expect(list[WHISPER]!.badge?.text).toBe(badge);
    expect(list[WHISPER]!.detail).toBe(detail);
    expect(list[WHISPER]!.actions[0]).toBe(action);
  });

  it.each([
    { name: "a network failure", row: { state: "failed", errorKind: "network", errorDetail: "Could not resolve host: huggingface.co", canRetry: true }, shown: true },
    { name: "another failure", row: { state: "failed", errorKind: "sha256", errorDetail: "sha256 mismatch for encoder", canRetry: true }, shown: false },
    { name: "a cancellation", row: { state: "cancelled", errorKind: "cancelled", errorDetail: "cancelled", canRetry: true }, shown: false },
  ])("after $name, the line to install by hand shows only for the network", ({ row, shown }) => {
    const list = rows("ja", ready({ [WHISPER]: row }), null);
    // The folder's name is a part of its own, which the page draws as a path.
    expect(list[WHISPER]!.hint).toEqual(
      shown
        ? [
            "No network? You can install this model by hand: put its files in a folder named ",
            { path: "whisper-large-v3-turbo-int8" },
            " in the models folder (Open Folder opens it). See “Installing a model without network” in the README.",
          ]
        : null,
    );
    expect(list[PARAKEET]!.hint).toBeNull();
  });

  it("without a status, the rows come from the compiled list and the primary model takes the summary", () => {
    const summaryOnly: ModelSnapshot = { kind: "ready", status: { state: "present", id: PARAKEET, totalSize: 1, models: [] } };
    for (const snapshot of [{ kind: "checking" } as ModelSnapshot, { kind: "unavailable" } as ModelSnapshot, summaryOnly]) {
      const list = rows("en", snapshot, null);
      expect(Object.keys(list)).toEqual([PARAKEET, LARGE, WHISPER]);
      expect(list[WHISPER]!.actions).toEqual(["download"]);
      // The program does not know the 1.1B model's digests: no download is offered for it.
      expect(list[LARGE]!.actions).toEqual([]);
      expect(list[LARGE]!.badge?.text).toBe("Unavailable");
      expect(list[PARAKEET]!.installed).toBe(snapshot === summaryOnly);
    }
  });

  it("an unknown spoken language is read as English", () => {
    expect(rows("xx", ready({ [PARAKEET]: installed }), null)[PARAKEET]!.badge?.text).toBe("Active");
  });
});

describe("row groups", () => {
  it.each([
    { name: "some installed", overrides: { [PARAKEET]: installed }, headings: ["INSTALLED", "AVAILABLE"], first: [PARAKEET] },
    { name: "none installed", overrides: {}, headings: [null], first: [PARAKEET, LARGE, WHISPER] },
    { name: "all installed", overrides: { [PARAKEET]: installed, [LARGE]: installed, [WHISPER]: installed }, headings: [null], first: [PARAKEET, LARGE, WHISPER] },
    { name: "installed out of order", overrides: { [WHISPER]: installed, [LARGE]: installed }, headings: ["INSTALLED", "AVAILABLE"], first: [LARGE, WHISPER] },
  ] as { name: string; overrides: Record<string, Partial<SpeechModelStatusRow>>; headings: (string | null)[]; first: string[] }[])(
    "$name",
    ({ overrides, headings, first }) => {
    const groups = groupRows(english, modelRows({ snapshot: ready(overrides), downloads: new Map(), language: "en", activeModelId: null, t: english }));
    expect(groups.map((group) => group.heading)).toEqual(headings);
    expect(groups[0]!.rows.map((row) => row.id)).toEqual(first);
    },
  );
});
