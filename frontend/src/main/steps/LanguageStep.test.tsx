import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetFakeShell, type FakeBridge } from "../../test/fake-bridge";
import { answer, completeListens, emit, pending, renderInProvider } from "../main-test-kit";

vi.mock("../../core/bridge", async () => (await import("../../test/fake-bridge")).fakeBridgeModule());
const { Assistant } = await import("../Assistant");

let bridge: FakeBridge;
beforeEach(() => {
  bridge = resetFakeShell("main");
});
afterEach(cleanup);

const select = () => screen.getByRole("combobox", { name: "Choose Your Language" }) as HTMLSelectElement;

async function mountLanguage() {
  await renderInProvider(<Assistant start={2} />);
  await completeListens(bridge);
}

/** The step's initial read (the language provider reads the settings too; both get the same answer). */
const answerInitial = (settings: unknown) => answer(bridge, "get_settings", settings);

describe("the language step", () => {
  it("lists the 99 spoken languages by English name and focuses Continue", async () => {
    await mountLanguage();
    const options = Array.from(select().options);
    expect(options).toHaveLength(99);
    expect(options.slice(0, 3).map((option) => [option.value, option.text])).toEqual([
      ["af", "Afrikaans"],
      ["sq", "Albanian"],
      ["am", "Amharic"],
    ]);
    expect(screen.getByText("99 languages supported")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Continue" }));
  });

  it.each([
    ["a language chosen before", { general: { onboardingLanguageSelected: true }, dictation: { language: "ja" } }, "ja"],
    ["a stored language never chosen here", { general: {}, dictation: { language: "ja" } }, "en"],
    ["an unlisted stored code", { general: { onboardingLanguageSelected: true }, dictation: { language: "xx" } }, "en"],
  ])("starts from %s", async (_name, settings, shown) => {
    await mountLanguage();
    await answerInitial(settings);
    expect(select().value).toBe(shown);
  });

  it("writes a choice at once, and a late initial read does not undo it", async () => {
    await mountLanguage();
    fireEvent.change(select(), { target: { value: "de" } });
    expect(bridge.calls("update_settings").map((call) => call.args.patch)).toEqual([
      { dictation: { language: "de" }, general: { onboardingLanguageSelected: true } },
    ]);
    await answerInitial({ general: { onboardingLanguageSelected: true }, dictation: { language: "ja" } });
    expect(select().value).toBe("de");
    await answer(bridge, "update_settings", "disk full", true);
    expect(select().value).toBe("de");
  });

  it("follows a change made in another window", async () => {
    await mountLanguage();
    fireEvent.change(select(), { target: { value: "de" } });
    await emit(bridge, "settings-changed", { settings: { dictation: { language: "fr" } }, origin: "settings" });
    expect(select().value).toBe("fr");
  });

  it("keeps the choice while the user moves between steps", async () => {
    await mountLanguage();
    await answerInitial({ general: {} });
    fireEvent.change(select(), { target: { value: "ja" } });
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    await completeListens(bridge);
    expect(pending(bridge, "get_settings").length).toBeGreaterThan(0);
    await answerInitial({ general: {} });
    expect(select().value).toBe("ja");
  });
});
