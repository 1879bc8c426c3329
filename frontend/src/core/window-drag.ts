import type { PointerEvent } from "react";
import { getBridge } from "./bridge";

/** A primary press starts moving the window; `failure` opens the console line when the shell refuses. */
export function startWindowDrag(event: PointerEvent<HTMLElement>, failure: string): void {
  if (event.button !== 0) return;
  event.preventDefault();
  getBridge()
    .startDragging()
    .catch((error: unknown) => console.error(failure, error));
}
