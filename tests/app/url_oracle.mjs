// Reads a JSON list of texts on standard input and writes, for each, the `href` that the URL
// Standard's reference implementation (the front end's whatwg-url package; its folder is the first
// argument) makes of it, or null where it refuses the text.
import { createRequire } from "node:module";
import path from "node:path";

const { URL } = createRequire(path.join(process.argv[2], "package.json"))("whatwg-url");
const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const inputs = JSON.parse(Buffer.concat(chunks).toString("utf8"));
const hrefs = inputs.map((input) => {
  try {
    return new URL(input).href;
  } catch {
    return null;
  }
});
process.stdout.write(JSON.stringify(hrefs));
