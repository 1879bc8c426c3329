// Makes the faces of the key symbols that shortcuts are shown with and no Inter subset has (← →),
// cut from the DejaVu faces that the system would otherwise find for them. They join the "Inter Variable"
// family, each with its own character range: without them, the first frame of a page that shows a
// shortcut waited for the web view to look a system face up.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { writeIfChanged } from "./write-whole";

const SHEET_FILE = "key-symbols.css";
const CUTTER = join(import.meta.dirname, "cut_key_symbols.py");

type Range = readonly [number, number];

/** The ranges of every `unicode-range` in a style sheet. */
export function unicodeRanges(css: string): Range[] {
  const ranges: Range[] = [];
  for (const [, list] of css.matchAll(/unicode-range:\s*([^;}]+)/g)) {
    for (const item of list!.split(",")) {
      const [first, last = first] = item.trim().replace(/^U\+/i, "").split("-");
      if (first!.includes("?")) ranges.push([parseInt(first!.replaceAll("?", "0"), 16), parseInt(first!.replaceAll("?", "F"), 16)]);
      else ranges.push([parseInt(first!, 16), parseInt(last!, 16)]);
    }
  }
  return ranges;
}

export const covers = (ranges: readonly Range[], codePoint: number) =>
  ranges.some(([first, last]) => first <= codePoint && codePoint <= last);

/** The characters outside ASCII in `texts` that none of `ranges` covers, in code point order. */
export function uncoveredSymbols(texts: readonly string[], ranges: readonly Range[]): number[] {
  const codePoints = new Set<number>();
  for (const text of texts) {
    for (const character of text) {
      const codePoint = character.codePointAt(0)!;
      if (codePoint > 0x7f && !covers(ranges, codePoint)) codePoints.add(codePoint);
    }
  }
  return [...codePoints].sort((a, b) => a - b);
}

const hex = (codePoint: number) => `U+${codePoint.toString(16).toUpperCase().padStart(4, "0")}`;
// A sheet made by another version of the makers is made again.
const makersDigest = () =>
  createHash("sha256")
    .update(readFileSync(CUTTER))
    .update(readFileSync(join(import.meta.dirname, "key-symbols-face.ts")))
    .digest("hex")
    .slice(0, 16);
const sheetHeader = (codePoints: readonly number[]) =>
  `/* Made by src/core/build/key-symbols-face.ts (${makersDigest()}) for ${codePoints.map(hex).join(",")}. */\n`;

type CutFace = [file: string, codePoints: number[]];

// Each face stays a file, however small (the build inlines small files into the sheet): the web view
// decoded an inlined one along with the face of the family that a page needed, in its first frame.
// index.html preloads the first.
function keySymbolsSheet(codePoints: readonly number[], faces: readonly CutFace[]): string {
  const rules = faces.map(
    ([file, covered]) => `@font-face {
  font-family: 'Inter Variable';
  font-style: normal;
  font-display: swap;
  font-weight: 100 900;
  src: url(./${file}?no-inline) format('woff2');
  unicode-range: ${covered.map(hex).join(",")};
}
`,
  );
  return sheetHeader(codePoints) + rules.join("");
}

function cutFaces(outDir: string, codePoints: readonly number[]): CutFace[] {
  const cut = spawnSync("/usr/bin/python3", [CUTTER, outDir, ...codePoints.map(String)], { encoding: "utf8" });
  if (cut.status !== 0) {
    const why = cut.error?.message ?? cut.stderr.trim();
    throw new Error(`Cannot make the key symbols' faces (scripts/setup.sh installs python3-fonttools): ${why}`);
  }
  return JSON.parse(cut.stdout) as CutFace[];
}

const isCurrent = (sheetPath: string, outDir: string, codePoints: readonly number[]) => {
  if (!existsSync(sheetPath)) return false;
  const sheet = readFileSync(sheetPath, "utf8");
  const files = [...sheet.matchAll(/url\(\.\/([^)?]+)/g)].map(([, file]) => file!);
  return sheet.startsWith(sheetHeader(codePoints)) && files.length > 0 && files.every((file) => existsSync(join(outDir, file)));
};

/**
 * Writes the faces and their style sheet into `outDir`, for the symbols of `glyphTexts` that the faces
 * of `interSheet` lack, unless they are there already. Builds and test runs may do it at the same time:
 * each file is replaced whole (the cutter renames its files into place too).
 */
export function generateKeySymbolsFace(outDir: string, glyphTexts: readonly string[], interSheet: string): void {
  const codePoints = uncoveredSymbols(glyphTexts, unicodeRanges(readFileSync(interSheet, "utf8")));
  const sheetPath = join(outDir, SHEET_FILE);
  if (isCurrent(sheetPath, outDir, codePoints)) return;
  mkdirSync(outDir, { recursive: true });
  writeIfChanged(sheetPath, keySymbolsSheet(codePoints, cutFaces(outDir, codePoints)));
}
