import type { PointerEvent } from "react";
import { getBridge } from "../core/bridge";

function startDrag(event: PointerEvent<HTMLDivElement>): void {
  if (event.button !== 0) return;
  event.preventDefault();
  getBridge()
    .startDragging()
    .catch((error: unknown) => console.error("Failed to drag the main window:", error));
}

/** The band along the top of the window (clear of the window buttons at the left) that moves the window. */
export function DragStrip() {
  return <div className="drag-strip" aria-hidden="true" onPointerDown={startDrag} />;
}
