import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetFakeShell } from "../test/fake-bridge";
import { useTheme } from "./theme";

vi.mock("./bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());

function Root() {
  useTheme();
  return null;
}

afterEach(cleanup);

describe("the root's theme", () => {
  it("follows its own window's appearance change and falls back to auto on a failed read", async () => {
    const bridge = resetFakeShell("settings");
    render(<Root />);
    await act(async () => bridge.completeListen());
    await act(async () =>
      bridge.emit("settings-changed", { settings: { general: { appearance: "dark" } }, origin: "settings" }),
    );
    expect(document.documentElement.dataset).toMatchObject({ appearance: "dark", theme: "dark" });
    await act(async () => bridge.emit("settings-changed", { settings: { general: {} }, origin: "main" }));
    expect(document.documentElement.dataset).toMatchObject({ appearance: "auto", theme: "light" });
    cleanup();

    const failing = resetFakeShell("main");
    render(<Root />);
    await act(async () => failing.completeListen());
    await act(async () => failing.calls("get_settings")[0]!.answer.reject("read failed"));
    expect(document.documentElement.dataset.appearance).toBe("auto");
  });

  it("outside the shell reads nothing and follows the system", async () => {
    const bridge = resetFakeShell(undefined, false);
    render(<Root />);
    await act(async () => {});
    expect(bridge.invokes).toHaveLength(0);
    expect(document.documentElement.dataset.appearance).toBe("auto");
  });
});
