/** The product's public web origin, a build setting (see vite.config.ts). */
declare const __KESTRO_WEB_ORIGIN__: string;
