// When the tables of the other locales are built, and what a page shows until then.
import { act, cleanup, render, screen } from "@testing-library/react";
import { Component, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, type Deferred } from "../test/deferred";
import { LOCALES } from "./locales";
import type { GeneratedLocale } from "./tables";

vi.mock("../core/bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());
// The generated arrays arrive when a test says so.
vi.mock("./locale-texts", () => ({ readLocaleTexts: () => readTexts() }));

type Generated = Record<string, GeneratedLocale>;

const OTHER_LOCALES = LOCALES.map((locale) => locale.code).filter((code) => code !== "en-US");

let arrived: Deferred<Generated>;
let reads = 0;
function readTexts(): Promise<Generated> {
  reads += 1;
  return arrived.promise;
}

// A fresh module graph per test, so each starts with nothing built.
async function freshModules() {
  vi.resetModules();
  const { resetFakeShell } = await import("../test/fake-bridge");
  const tables = await import("./tables");
  const text = await import("./text");
  const { I18nProvider, useI18n } = await import("./I18nProvider");
  function Shows() {
    const { locale, t } = useI18n();
    return <p data-testid="text">{`${locale} ${t("settings.general.appearanceDark")}`}</p>;
  }
  return { I18nProvider, Shows, text, resetFakeShell, tables };
}

class Stopped extends Component<{ children: ReactNode }, { error?: string }> {
  state: { error?: string } = {};
  static getDerivedStateFromError(error: unknown) {
    return { error: String(error) };
  }
  render() {
    return this.state.error ? <p data-testid="stopped">{this.state.error}</p> : this.props.children;
  }
}

/** Every locale's array with the English key's text prefixed by the locale code. */
function arraysFor(codes: readonly string[], keys: readonly string[]): Generated {
  return Object.fromEntries(codes.map((code) => [code, { texts: keys.map((key) => `${code}:${key}`) }]));
}

function setBrowserLanguages(languages: string[]) {
  Object.defineProperty(navigator, "languages", { value: languages, configurable: true });
}

beforeEach(() => {
  arrived = deferred<Generated>();
  reads = 0;
});

afterEach(() => {
  cleanup();
  setBrowserLanguages(["en-US"]);
});

describe("the other locales' tables", () => {
  it("are not needed for an English page, which shows at once", async () => {
    const { I18nProvider, Shows, text, resetFakeShell } = await freshModules();
    resetFakeShell("main");
    render(<I18nProvider><Shows /></I18nProvider>);
    expect(screen.getByTestId("text").textContent).toBe("en-US Dark");
    expect(reads).toBe(0);
    expect(text.localeTablesState().status).toBe("pending");
  });

  it("are asked for at once by a page in another locale, which shows nothing until they are built", async () => {
    setBrowserLanguages(["de-DE"]);
    const { I18nProvider, Shows, resetFakeShell, tables } = await freshModules();
    resetFakeShell("main");
    render(<I18nProvider><Shows /></I18nProvider>);
    expect(screen.queryByTestId("text")).toBeNull();
    expect(reads).toBe(1);

    await act(async () => arrived.resolve(arraysFor(OTHER_LOCALES, tables.ARRAY_KEYS)));
    expect(screen.getByTestId("text").textContent).toBe("de de:settings.general.appearanceDark");
    expect(document.documentElement.lang).toBe("de");
  });

  it("keep the page in its last locale while a change of language waits for them", async () => {
    const { I18nProvider, Shows, resetFakeShell, tables } = await freshModules();
    resetFakeShell("main");
    render(<I18nProvider><Shows /></I18nProvider>);
    setBrowserLanguages(["ar-EG"]);
    await act(async () => window.dispatchEvent(new Event("languagechange")));
    expect(screen.getByTestId("text").textContent).toBe("en-US Dark");
    expect(document.documentElement).toMatchObject({ lang: "en-US", dir: "ltr" });

    await act(async () => arrived.resolve(arraysFor(OTHER_LOCALES, tables.ARRAY_KEYS)));
    expect(screen.getByTestId("text").textContent).toBe("ar ar:settings.general.appearanceDark");
    expect(document.documentElement).toMatchObject({ lang: "ar", dir: "rtl" });
  });

  it("are built once however often they are asked for", async () => {
    const { text, tables } = await freshModules();
    const first = text.loadLocaleTables();
    expect(text.loadLocaleTables()).toBe(first);
    arrived.resolve(arraysFor(OTHER_LOCALES, tables.ARRAY_KEYS));
    await first;
    expect(reads).toBe(1);
    expect(text.lookup("fr", "settings.general.appearanceDark")).toBe("fr:settings.general.appearanceDark");
  });

  it("stop the page with the build's error when an array is incomplete", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { I18nProvider, Shows, text, resetFakeShell, tables } = await freshModules();
    resetFakeShell("main");
    render(<Stopped><I18nProvider><Shows /></I18nProvider></Stopped>);
    const arrays = arraysFor(OTHER_LOCALES, tables.ARRAY_KEYS);
    arrays.de = { texts: ["one"] };
    await act(async () => {
      arrived.resolve(arrays);
      await text.loadLocaleTables().catch(() => undefined);
    });
    expect(screen.getByTestId("stopped").textContent).toBe("Error: Incomplete generated interface-language bundle: de");
  });
});
