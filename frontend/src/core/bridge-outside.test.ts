import { describe, expect, it } from "vitest";
import { getBridge, isNativePresent } from "./bridge";

describe("the bridge outside the shell", () => {
  it("is absent: every operation rejects, listening delivers nothing", async () => {
    expect(isNativePresent()).toBe(false);
    expect(getBridge().currentWindowLabel()).toBeUndefined();
    const bridge = getBridge();
    for (const call of [
      () => bridge.invoke("get_settings"),
      () => bridge.closeCurrentWindow(),
      () => bridge.startDragging(),
      () => bridge.appVersion(),
      () => bridge.openExternalUrl("https://example.org"),
      () => bridge.onCurrentWindowFocusChanged(() => {}),
    ]) {
      await expect(call()).rejects.toBe("not running inside the Kestro desktop shell");
    }
    const stop = await bridge.listen("settings-changed", () => {});
    expect(stop()).toBeUndefined();
  });
});
