import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetFakeShell } from "../test/fake-bridge";
import { I18nProvider, useI18n } from "./I18nProvider";

vi.mock("../core/bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());

function Shows() {
  const { locale, t } = useI18n();
  return <p data-testid="text">{`${locale} ${t("settings.general.appearanceDark")}`}</p>;
}

function setBrowserLanguages(languages: string[]) {
  Object.defineProperty(navigator, "languages", { value: languages, configurable: true });
}

afterEach(() => {
  cleanup();
  setBrowserLanguages(["en-US"]);
});

describe("the language provider", () => {
  it("fails outside a provider with its own text", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Shows />)).toThrow(new Error("useI18n must be used within an I18nProvider"));
  });

  it("sets the document's language and direction from its own window's changes", async () => {
    const bridge = resetFakeShell("settings");
    render(<I18nProvider><Shows /></I18nProvider>);
    await act(async () => bridge.completeListen());
    await act(async () => bridge.calls("get_settings")[0]!.answer.resolve({ general: { interfaceLanguage: "fr" } }));
    expect(document.documentElement).toMatchObject({ lang: "fr", dir: "ltr" });

    const change = (interfaceLanguage: unknown) =>
      act(async () => bridge.emit("settings-changed", { settings: { general: { interfaceLanguage } }, origin: "settings" }));
    await change("ar");
    expect(document.documentElement).toMatchObject({ lang: "ar", dir: "rtl" });
    await change("en-US");
    expect(document.documentElement).toMatchObject({ lang: "en-US", dir: "ltr" });
    expect(screen.getByTestId("text").textContent).toBe("en-US Dark");
    await change(undefined);
    expect(document.documentElement.lang).toBe("en-US");
  });

  it("follows the browser's languages while the setting is system, and after a failed read", async () => {
    setBrowserLanguages(["de-AT"]);
    const bridge = resetFakeShell("main");
    render(<I18nProvider><Shows /></I18nProvider>);
    await act(async () => bridge.completeListen());
    await act(async () => bridge.calls("get_settings")[0]!.answer.reject("read failed"));
    expect(document.documentElement.lang).toBe("de");

    setBrowserLanguages(["he-IL"]);
    await act(async () => window.dispatchEvent(new Event("languagechange")));
    expect(document.documentElement).toMatchObject({ lang: "he", dir: "rtl" });
  });
});
