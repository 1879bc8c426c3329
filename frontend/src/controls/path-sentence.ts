// A text with a folder path in it, kept in parts, so that the page can draw the path as a unit of its
// own (see PathText) however the language orders the sentence around it.
import type { TextKey } from "../i18n/en-US";
import type { TextParams, Translate } from "./translate";

export type PathSentence = readonly (string | { readonly path: string })[];

// Stands for the path while the text is filled in; no text of the tables contains it.
const SLOT = "\u0000";

/** The text of `key` with the placeholder `name` standing for `path`. */
export function sentenceWithPath(t: Translate, key: TextKey, params: TextParams, name: string, path: string): PathSentence {
  const pieces = t(key, { ...params, [name]: SLOT }).split(SLOT);
  return pieces.flatMap((piece, index) => (index === 0 ? [piece] : [{ path }, piece])).filter((part) => part !== "");
}

/** The sentence as plain text, as it reads and copies. */
export function sentenceText(sentence: PathSentence): string {
  return sentence.map((part) => (typeof part === "string" ? part : part.path)).join("");
}
