import { startWindowDrag } from "../core/window-drag";

/** The band along the top of the window (clear of the window buttons, on their side) that moves the window. */
export function DragStrip() {
  return (
    <div
      className="drag-strip"
      aria-hidden="true"
      onPointerDown={(event) => startWindowDrag(event, "Failed to drag the main window:")}
    />
  );
}
