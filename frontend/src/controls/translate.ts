// The text function the controls' pure helpers take: the language provider's `t`, or an English lookup.
import type { TextKey } from "../i18n/en-US";
import { lookup, type TextParams } from "../i18n/text";

export type Translate = (key: TextKey, params?: TextParams) => string;

export const english: Translate = (key, params) => lookup("en-US", key, params);
