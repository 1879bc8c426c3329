// Reads a JSON list of texts on standard input and writes, for each, the `href` that Node's built-in
// `URL` makes of it, or null where `URL` refuses the text.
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
