// Finds texts that do not fit their boxes: a box whose content is wider or taller than the box itself
// (its scroll size exceeds its client size), or a text box that reaches outside the window or outside
// a box that clips it. Scrolling panels may hold more than they show; what they hold must still fit
// across.
import type { Page } from "playwright-core";

export interface Overflow {
  text: string;
  reason: string;
}

export function findOverflows(page: Page): Promise<Overflow[]> {
  return page.evaluate(async () => {
    await document.fonts.ready;
    const found: { text: string; reason: string }[] = [];
    const TOLERANCE = 1;
    const view = { width: document.documentElement.clientWidth, height: document.documentElement.clientHeight };
    const label = (element: Element) => (element.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 80);
    const scrollsY = (style: CSSStyleDeclaration) => style.overflowY === "auto" || style.overflowY === "scroll";
    const holdsText = (element: Element) =>
      Array.from(element.childNodes).some((node) => node.nodeType === Node.TEXT_NODE && (node.textContent ?? "").trim() !== "");
    for (const element of Array.from(document.body.querySelectorAll<HTMLElement>("*"))) {
      const style = getComputedStyle(element);
      if (style.display === "none" || style.visibility === "hidden") continue;
      if (element.closest(".visually-hidden, [aria-hidden='true'], option")) continue;
      if (!holdsText(element)) continue;
      // The nearest block box that lays the text out.
      let box: HTMLElement = element;
      while (getComputedStyle(box).display === "inline" && box.parentElement) box = box.parentElement;
      const report = (reason: string) => found.push({ text: label(element), reason });
      if (box.scrollWidth > box.clientWidth + TOLERANCE) report(`wider than its box (${box.scrollWidth} > ${box.clientWidth})`);
      if (box.scrollHeight > box.clientHeight + TOLERANCE && !scrollsY(getComputedStyle(box))) {
        report(`taller than its box (${box.scrollHeight} > ${box.clientHeight})`);
      }
      const rect = element.getBoundingClientRect();
      if (rect.width === 0 && rect.height === 0) continue;
      if (rect.left < -TOLERANCE || rect.right > view.width + TOLERANCE) report("outside the window across");
      // Clipped by an enclosing box; beyond a panel that scrolls down, the height is the panel's business.
      let checkHeight = true;
      for (let parent = box.parentElement; parent; parent = parent.parentElement) {
        const parentStyle = getComputedStyle(parent);
        const outer = parent.getBoundingClientRect();
        if (parentStyle.overflowX !== "visible" && (rect.left < outer.left - TOLERANCE || rect.right > outer.right + TOLERANCE)) {
          report("clipped across by an enclosing box");
          break;
        }
        if (!checkHeight || parentStyle.overflowY === "visible") continue;
        if (scrollsY(parentStyle)) {
          checkHeight = false;
          continue;
        }
        if (rect.top < outer.top - TOLERANCE || rect.bottom > outer.bottom + TOLERANCE) {
          report("clipped by the height of an enclosing box");
          break;
        }
      }
      if (checkHeight && (rect.top < -TOLERANCE || rect.bottom > view.height + TOLERANCE)) report("outside the window down");
    }
    return found;
  });
}
