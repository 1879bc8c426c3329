// axe-core's WCAG 2.x A and AA rules (2.2 AA included) on a page once its transitions have ended, one
// line per violation with the elements it was found on.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

export interface AxeOptions {
  /** Also axe's best practices (landmarks, headings), for the windows that are documents. */
  bestPractice?: boolean;
  /** Only serious and critical violations. */
  seriousOnly?: boolean;
}

export async function axeViolations(page: Page, { bestPractice = false, seriousOnly = false }: AxeOptions = {}): Promise<string[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: AXE });
  const tags = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", ...(bestPractice ? ["best-practice"] : [])];
  return page.evaluate(
    async ({ tags, seriousOnly }) => {
      // Colours are measured as they settle, not halfway through a change of theme.
      await Promise.all(document.getAnimations().filter((animation) => animation instanceof CSSTransition).map((animation) => animation.finished.catch(() => {})));
      const result = await (window as any).axe.run(document, { runOnly: { type: "tag", values: tags } });
      return result.violations
        .filter((v: { impact: string }) => !seriousOnly || v.impact === "serious" || v.impact === "critical")
        .map((v: { id: string; help: string; nodes: { target: string[] }[] }) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(" ")).join(", ")})`);
    },
    { tags, seriousOnly },
  );
}
