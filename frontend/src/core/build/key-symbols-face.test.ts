// The key symbols' face: which characters it must carry, and that the face made holds a glyph for each.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { ACCELERATOR_GLYPHS } from "../../controls/accelerator-glyphs";
import { generateKeySymbolsFace, unicodeRanges, uncoveredSymbols } from "./key-symbols-face";

const INTER_SHEET = join(import.meta.dirname, "..", "..", "..", "node_modules", "@fontsource-variable", "inter", "index.css");
let outDir = "";
afterEach(() => rmSync(outDir, { recursive: true, force: true }));

/** The code points the face maps to a glyph, as fontTools reads its character map. */
function mappedCodePoints(face: string): number[] {
  const read = spawnSync(
    "/usr/bin/python3",
    ["-c", "import sys; from fontTools.ttLib import TTFont; print(sorted(TTFont(sys.argv[1]).getBestCmap()))", face],
    { encoding: "utf8" },
  );
  expect(read.stderr).toBe("");
  return JSON.parse(read.stdout) as number[];
}

describe("the key symbols' face", () => {
  it.each([
    ["single code points and ranges", "unicode-range: U+0000-00FF, U+2191 ,U+2193;", ["←", "↑", "ÿ", "⌥"], ["←", "⌥"]],
    ["a wildcard range", "unicode-range:U+23??}", ["⌥", "⇧", "⌘"], ["⇧"]],
    ["several rules", "a{unicode-range:U+2325}b{unicode-range:U+21E7}", ["⌥⇧", "⌘", "Space"], ["⌘"]],
  ])("leaves out what a face already covers: %s", (_name, css, texts, expected) => {
    expect(uncoveredSymbols(texts, unicodeRanges(css))).toEqual(expected.map((glyph) => glyph.codePointAt(0)));
  });

  it("is made with a glyph for every key symbol the Inter faces lack, and not made again while it is current", () => {
    outDir = mkdtempSync(join(tmpdir(), "kestro-key-symbols-"));
    generateKeySymbolsFace(outDir, ACCELERATOR_GLYPHS, INTER_SHEET);
    const sheet = readFileSync(join(outDir, "key-symbols.css"), "utf8");
    const faces = [...sheet.matchAll(/@font-face \{[^}]*url\(\.\/([^)?]+)[^}]*\}/g)].map(([face, file]) => ({
      file: file!,
      codePoints: unicodeRanges(face).map(([first]) => first),
    }));
    expect(faces.map(({ file }) => file)).toEqual(["key-symbols.woff2"]);
    for (const { file, codePoints } of faces) expect(mappedCodePoints(join(outDir, file)), file).toEqual(codePoints);
    const needed = uncoveredSymbols(ACCELERATOR_GLYPHS, unicodeRanges(readFileSync(INTER_SHEET, "utf8")));
    expect(needed).toContain("←".codePointAt(0));
    expect(faces.flatMap(({ codePoints }) => codePoints).sort((a, b) => a - b)).toEqual(needed);

    const made = statSync(join(outDir, "key-symbols.woff2")).mtimeMs;
    generateKeySymbolsFace(outDir, ACCELERATOR_GLYPHS, INTER_SHEET);
    expect(statSync(join(outDir, "key-symbols.woff2")).mtimeMs).toBe(made);
  });
});
