import { act, cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetFakeShell } from "../test/fake-bridge";
import { useTheme } from "./theme";

vi.mock("./bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());

function Root() {
  useTheme();
  return null;
}

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  delete document.documentElement.dataset.appearance;
  delete document.documentElement.dataset.theme;
});

/** A system colour scheme that stays as it is. */
function systemScheme(dark: boolean) {
  const query = { matches: dark, addEventListener: () => {}, removeEventListener: () => {} };
  vi.stubGlobal("matchMedia", () => query as unknown as MediaQueryList);
}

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

  // The settings are still being read: the root keeps the appearance the shell gave it at its start.
  it.each([
    { given: "light", systemDark: true, theme: "light" },
    { given: "dark", systemDark: false, theme: "dark" },
    { given: "auto", systemDark: true, theme: "dark" },
    { given: undefined, systemDark: true, theme: "dark" },
  ])("starts from the appearance $given on the root with a dark system $systemDark", async ({ given, systemDark, theme }) => {
    systemScheme(systemDark);
    if (given) document.documentElement.dataset.appearance = given;
    const bridge = resetFakeShell("main");
    render(<Root />);
    await act(async () => bridge.completeListen());
    expect(bridge.calls("get_settings")).toHaveLength(1);
    expect(document.documentElement.dataset).toMatchObject({ appearance: given ?? "auto", theme });
    await act(async () =>
      bridge.emit("settings-changed", { settings: { general: { appearance: "auto" } }, origin: "settings" }),
    );
    expect(document.documentElement.dataset).toMatchObject({ appearance: "auto", theme: systemDark ? "dark" : "light" });
  });

  it("outside the shell reads nothing and follows the system", async () => {
    const bridge = resetFakeShell(undefined, false);
    render(<Root />);
    await act(async () => {});
    expect(bridge.invokes).toHaveLength(0);
    expect(document.documentElement.dataset.appearance).toBe("auto");
  });
});
