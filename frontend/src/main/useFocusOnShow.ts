import { useEffect, useRef } from "react";

/**
 * The element takes the focus when its step shows, so that a screen reader starts reading the new step
 * there instead of losing its place on the page. `elsewhere` as it is at the first render: another
 * control of the step takes the focus itself.
 */
export function useFocusOnShow<T extends HTMLElement>(elsewhere = false) {
  const element = useRef<T>(null);
  const focusedElsewhere = useRef(elsewhere);
  useEffect(() => {
    if (!focusedElsewhere.current) element.current?.focus();
  }, []);
  return element;
}
