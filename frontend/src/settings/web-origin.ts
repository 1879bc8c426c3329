// The product's public web origin: a build setting (KESTRO_WEB_ORIGIN), checked when the front end is
// built. The About tab opens its release notes and acknowledgements there.

/** The origin itself when it is a bare https origin (no credentials, path, query or fragment). */
export function checkedWebOrigin(text: string): string {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new Error(`the product's web origin "${text}" is not a URL`);
  }
  if (url.protocol !== "https:") throw new Error(`the product's web origin "${text}" must use https`);
  if (url.origin !== text) {
    throw new Error(`the product's web origin "${text}" must be a bare origin such as ${url.origin} (no path, query or fragment)`);
  }
  return text;
}
