// Time from a new window (page) to the front end's first render in Chromium, beside an empty page of the
// same origin loaded in the same run: vitest prints how many times slower each page is than the empty one.
import { afterAll, beforeAll, bench, describe } from "vitest";
import { FakeNative } from "../e2e/fake-native";

let native: FakeNative;
beforeAll(async () => {
  native = await FakeNative.start();
});
afterAll(async () => {
  await native.close();
});

async function firstRender(label: string, query: string): Promise<void> {
  const page = await native.open(label, query);
  await page.waitForFunction(() => document.getElementById("root")!.childElementCount > 0);
  await page.close();
}

describe("window creation to first render", () => {
  bench("empty page (reference)", async () => {
    const page = await native.context.newPage();
    await page.goto("http://kestro.test/kestro-app-icon.svg");
    await page.close();
  });
  bench("status HUD page", () => firstRender("status-hud", "?window=status-hud"));
  bench("main window page", () => firstRender("main", ""));
});
