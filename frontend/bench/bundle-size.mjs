// The front end's size: each kind of file raw and as embedded (Brotli, best quality), and the ratio.
// Run after `npm run build`: node bench/bundle-size.mjs [dist folder]
import { readdirSync, readFileSync, statSync } from "node:fs";
import { extname, join } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const dist = process.argv[2] ?? new URL("../dist", import.meta.url).pathname;

function filesOf(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesOf(path) : [path];
  });
}

const totals = new Map();
for (const file of filesOf(dist)) {
  const raw = readFileSync(file);
  const embedded = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
  for (const kind of [extname(file) || "(none)", "all"]) {
    const entry = totals.get(kind) ?? { files: 0, raw: 0, embedded: 0 };
    entry.files += 1;
    entry.raw += raw.length;
    entry.embedded += embedded.length;
    totals.set(kind, entry);
  }
}

const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
console.log("kind      files        raw   embedded  embedded/raw");
for (const [kind, { files, raw, embedded }] of [...totals].sort(([a], [b]) => (a === "all") - (b === "all") || a.localeCompare(b))) {
  console.log(`${kind.padEnd(8)} ${String(files).padStart(6)} ${kib(raw).padStart(10)} ${kib(embedded).padStart(10)} ${(embedded / raw).toFixed(3).padStart(13)}`);
}
