// The text function the controls' pure helpers take: the language provider's `t`, or an English lookup.
import { translator } from "../i18n/text";

export type { TextParams, Translate } from "../i18n/text";

export const english = translator("en-US");
