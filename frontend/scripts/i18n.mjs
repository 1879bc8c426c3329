// Runs the TypeScript tools of src/i18n/build through Vite's module runner.
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const i18nDir = fileURLToPath(new URL("../src/i18n", import.meta.url));
const { module } = await runnerImport(`${i18nDir}/build/cli.ts`, { configFile: false, logLevel: "error" });
process.exitCode = module.main(process.argv[2], i18nDir);
