import { loadLocaleTables } from "../i18n/text";

await loadLocaleTables();
