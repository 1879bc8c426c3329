// A control that goes away or turns off while it has the focus (Download becoming a progress bar, Enable
// becoming a badge) drops the focus to the page, where a keyboard or screen-reader user loses their place.
// This hook hands it on to what took the control's place in the same part of the page: a row or a card
// marked with `data-focus-part` (a name unique in the container, which may be a part itself). A removed control's focus goes to the
// part's first control that can take it, else to the part's status (an element with `data-focus-status`
// and tabIndex -1); a control that only turned off hands it to the status, since it comes back.
import { useCallback, useEffect, useRef, type FocusEvent } from "react";

const CONTROLS = "button:not(:disabled), input:not(:disabled), select:not(:disabled)";
const STATUS = "[data-focus-status]";

interface Held {
  element: HTMLElement;
  part: string;
}

const isOff = (element: HTMLElement) => element.matches(":disabled");

function successor(part: Element, dropped: HTMLElement): HTMLElement | null {
  const control = dropped.isConnected ? null : part.querySelector<HTMLElement>(CONTROLS);
  return control ?? part.querySelector<HTMLElement>(STATUS);
}

/** Spread `focusProps` on the element that holds the parts. */
export function useFocusHandOver<T extends HTMLElement>() {
  const container = useRef<T>(null);
  const held = useRef<Held | null>(null);

  const handOver = useCallback(() => {
    const last = held.current;
    const root = container.current;
    if (!last || !root) return;
    const active = document.activeElement;
    if (active !== null && active !== document.body) return;
    held.current = null;
    // Still there and usable: the user left it for nowhere in particular (a click on the background).
    if (last.element.isConnected && !isOff(last.element)) return;
    const parts = [root, ...Array.from(root.querySelectorAll<HTMLElement>("[data-focus-part]"))];
    const part = parts.find((candidate) => candidate.dataset.focusPart === last.part);
    if (part) successor(part, last.element)?.focus();
  }, []);

  // Every render may have replaced the focused control.
  useEffect(handOver);

  const onFocus = useCallback((event: FocusEvent<T>) => {
    const element = event.target as HTMLElement;
    const part = element.closest<HTMLElement>("[data-focus-part]");
    held.current = part?.dataset.focusPart === undefined ? null : { element, part: part.dataset.focusPart };
  }, []);

  const onBlur = useCallback(
    (event: FocusEvent<T>) => {
      const next = event.relatedTarget as Node | null;
      if (next === null) {
        // A control that turns off loses the focus without a render of ours.
        setTimeout(handOver, 0);
      } else if (!container.current?.contains(next)) {
        held.current = null;
      }
    },
    [handOver],
  );

  return { ref: container, focusProps: { onFocus, onBlur } };
}
