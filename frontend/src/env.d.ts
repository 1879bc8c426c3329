/** The product's public web origin, a build setting (see vite.config.ts). */
declare const __KESTRO_WEB_ORIGIN__: string;

/** A file of the build that the page fetches: the URL it is served at. */
declare module "*?url" {
  const url: string;
  export default url;
}

/** A file's text, for the unit tests. */
declare module "*?raw" {
  const text: string;
  export default text;
}
