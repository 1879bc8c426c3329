import { loadLocaleTables } from "../i18n/text";
import { localeTextsOf } from "../i18n/tables";
import generated from "../i18n/generated/locale-texts.json?raw";

// The generated file as the page reads it from the build, without a server to fetch it from.
await loadLocaleTables(async () => localeTextsOf(JSON.parse(generated)));
