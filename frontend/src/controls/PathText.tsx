// A folder path as one left-to-right unit: isolated from the text around it (a right-to-left sentence
// keeps its pieces in order), broken across lines only after a "/", and selected whole with one click,
// so that it can be copied as it is.
import { Fragment } from "react";
import type { PathSentence } from "./path-sentence";

/** The pieces a path may wrap between: each name with the slashes after it; leading slashes stay with the first name. */
export function pathPieces(path: string): string[] {
  return path.split(/(?<=[^/]\/+)(?=[^/])/);
}

export function PathText({ path }: { path: string }) {
  return (
    <bdi dir="ltr" className="path-text" translate="no">
      {pathPieces(path).map((piece, index) => (
        <Fragment key={index}>
          {index > 0 && <wbr />}
          <span className="path-piece">{piece}</span>
        </Fragment>
      ))}
    </bdi>
  );
}

/** A sentence with the paths in it drawn as paths. */
export function SentenceWithPath({ sentence }: { sentence: PathSentence }) {
  return (
    <>
      {sentence.map((part, index) => (typeof part === "string" ? <Fragment key={index}>{part}</Fragment> : <PathText key={index} path={part.path} />))}
    </>
  );
}
