// The files the embedded asset table expects from the build.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, inject, it } from "vitest";
import { ACCELERATOR_GLYPHS } from "../src/controls/accelerator-glyphs";
import { covers, unicodeRanges } from "../src/core/build/key-symbols-face";

const E2E_DIST = inject("e2eDist");
const assets = () => readdirSync(join(E2E_DIST, "assets")).sort();
const HASH = "[A-Za-z0-9_-]{8}";
const scriptBytes = () => readFileSync(join(E2E_DIST, "assets", assets().find((file) => file.endsWith(".js")) ?? ""));
const styleSheet = () => readFileSync(join(E2E_DIST, "assets", assets().find((file) => file.endsWith(".css")) ?? ""), "utf8");
const fontFaces = (css: string, family: string) =>
  [...css.matchAll(/@font-face\{([^}]*)\}/g)]
    .map((match) => match[1]!)
    .filter((face) => new RegExp(`font-family:\\s*["']?${family}`).test(face));

describe("the build output", () => {
  it("holds the page, the icon, one script, one style sheet, the locales' texts and the 17 font files", () => {
    expect(readdirSync(E2E_DIST).sort()).toEqual(["assets", "index.html", "kestro-app-icon.svg"]);
    const patterns = [
      `index-${HASH}\\.js`,
      `index-${HASH}\\.css`,
      `locale-texts-${HASH}\\.json`,
      ...["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "greek-ext", "vietnamese"].map(
        (subset) => `inter-${subset}-wght-normal-${HASH}\\.woff2`,
      ),
      `key-symbols-${HASH}\\.woff2`,
      ...["latin", "latin-ext", "cyrillic", "greek"].map((subset) => `jetbrains-mono-${subset}-400-normal-${HASH}\\.woff2`),
      ...["latin", "latin-ext", "cyrillic", "greek", "vietnamese"].map(
        (subset) => `jetbrains-mono-${subset}-400-normal-${HASH}\\.woff`,
      ),
    ];
    const files = assets();
    expect(files).toHaveLength(patterns.length);
    for (const pattern of patterns) {
      expect(files.filter((file) => new RegExp(`^${pattern}$`).test(file)), pattern).toHaveLength(1);
    }
  });

  it("writes the script in ASCII, with the locales' texts outside it", () => {
    const bytes = scriptBytes();
    expect(bytes.findIndex((byte) => byte > 0x7f)).toBe(-1);
    const texts = assets().find((file) => file.startsWith("locale-texts-")) ?? "";
    expect(bytes.toString()).toContain(`/assets/${texts}`);
    expect(bytes.toString()).not.toContain("Kestro bei der Anmeldung starten");
  });

  it("is the production build: React's production bundles and JSX runtime", () => {
    const text = scriptBytes().toString();
    expect(text).not.toContain("jsxDEV");
    expect(text).not.toContain("react_stack_bottom_frame");
  });

  it("gives JetBrains Mono one face per shipped subset, each limited to its characters", () => {
    const faces = fontFaces(styleSheet(), "JetBrains Mono");
    // A face whose files are all inlined names no subset file: it shows up here as null.
    const subsets = faces.map((face) => /jetbrains-mono-([a-z-]+)-400-normal-/.exec(face)?.[1] ?? null);
    expect(subsets.sort()).toEqual(["cyrillic", "greek", "latin", "latin-ext", "vietnamese"]);
    for (const face of faces) expect(face).toMatch(/unicode-range:/);
  });

  it("gives index.html the page skeleton", () => {
    const html = readFileSync(join(E2E_DIST, "index.html"), "utf8");
    const script = assets().find((file) => file.endsWith(".js"));
    const sheet = assets().find((file) => file.endsWith(".css"));
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta charset="UTF-8"/i);
    expect(html).toMatch(/<link rel="icon"[^>]*href="\/kestro-app-icon.svg"/);
    expect(html).toMatch(/<meta name="viewport" content="width=device-width, initial-scale=1.0"/);
    expect(html).toMatch(/<title>Kestro<\/title>/);
    expect(html).toContain(`<script type="module" crossorigin src="/assets/${script}"></script>`);
    expect(html).toContain(`<link rel="stylesheet" crossorigin href="/assets/${sheet}">`);
    expect(html).toMatch(/<div id="root"><\/div>/);
  });

  it.each(["inter-latin-wght-normal", "key-symbols"])(
    "preloads the style sheet's %s face file, as a font fetch would ask for it",
    (name) => {
      const html = readFileSync(join(E2E_DIST, "index.html"), "utf8");
      const file = new RegExp(`url\\((/assets/${name}-${HASH}\\.woff2)\\)`).exec(styleSheet())?.[1];
      expect(file).toBeDefined();
      expect(html).toContain(`<link rel="preload" as="font" type="font/woff2" crossorigin href="${file}" />`);
    },
  );

  it("gives every glyph a shortcut is shown with a face of the text family, so no system face is looked up", () => {
    const ranges = fontFaces(styleSheet(), "Inter Variable").flatMap(unicodeRanges);
    const symbols = [...ACCELERATOR_GLYPHS.join("")].filter((glyph) => glyph.codePointAt(0)! > 0x7f);
    expect(symbols).toContain("←");
    expect(symbols.filter((glyph) => !covers(ranges, glyph.codePointAt(0)!))).toEqual([]);
  });
});
