import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetFakeShell, type FakeBridge } from "../test/fake-bridge";
import { answer, completeListens, emit, renderInProvider } from "./main-test-kit";

vi.mock("../core/bridge", async () => (await import("../test/fake-bridge")).fakeBridgeModule());
const { MainPage } = await import("./MainPage");

let bridge: FakeBridge;
beforeEach(() => {
  bridge = resetFakeShell("main");
});
afterEach(cleanup);

const READY = { microphone_status: "granted", accessibility_status: "granted", engine_status: { modelReady: true } };

async function mount(general: Record<string, unknown> = {}, routeNow = true) {
  await renderInProvider(<MainPage />);
  await completeListens(bridge);
  if (routeNow) await route(general);
}

async function route(general: Record<string, unknown>, ready = READY) {
  for (const [cmd, value] of Object.entries(ready)) await answer(bridge, cmd, value);
  await answer(bridge, "get_settings", { general });
}

const counter = () => screen.queryByText(/^Step \d of 8$/)?.textContent;
const welcomeShown = () => screen.queryByText("Welcome to Kestro") !== null;
const homeShown = () => screen.queryByText("You're all set") !== null;

describe("the main page", () => {
  it("draws nothing until the routing has decided, then the assistant at step 1 without writing", async () => {
    await mount({}, false);
    expect(welcomeShown()).toBe(false);
    await route({});
    expect(welcomeShown()).toBe(true);
    expect(bridge.calls("update_settings")).toHaveLength(0);
  });

  it("shows the home view when setup is complete and nothing is missing", async () => {
    await mount({ onboardingCompleted: true });
    expect(homeShown()).toBe(true);
    expect(screen.queryByRole("navigation")).toBeNull();
  });

  it.each([["3"], [0], [6], [10], [null], [{ step: 3 }]])("ignores the open-step payload %j", async (payload) => {
    await mount({ onboardingCompleted: true });
    await emit(bridge, "setup://open-step", payload);
    expect(homeShown()).toBe(true);
  });

  it("replaces the home view with an assistant at the requested step", async () => {
    await mount({ onboardingCompleted: true });
    await emit(bridge, "setup://open-step", 7);
    expect(counter()).toBe("Step 6 of 8");
    await emit(bridge, "setup://open-step", 2);
    expect(counter()).toBe("Step 2 of 8");
  });

  it("the same step asked for twice starts a fresh assistant both times", async () => {
    await mount({});
    await emit(bridge, "setup://open-step", 1);
    fireEvent.click(screen.getByRole("button", { name: "Get Started" }));
    expect(counter()).toBe("Step 2 of 8");
    await emit(bridge, "setup://open-step", 1);
    expect(welcomeShown()).toBe(true);
  });

  it("the routing's decision replaces an assistant that an earlier request opened", async () => {
    await mount({}, false);
    await emit(bridge, "setup://open-step", 7);
    expect(counter()).toBe("Step 6 of 8");
    await route({ onboardingCompleted: true });
    expect(homeShown()).toBe(true);
  });

  it("listens for open-step requests only inside the shell", async () => {
    bridge = resetFakeShell("main", false);
    await mount({});
    expect(bridge.listens.some((listen) => listen.event === "setup://open-step")).toBe(false);
  });

  it.each([
    ["saved", false],
    ["not saved", true],
  ])("Skip Setup marks setup complete, leaves the home view and closes the window (%s)", async (_name, fails) => {
    const close = vi.spyOn(bridge, "closeCurrentWindow");
    await mount({});
    fireEvent.click(screen.getByRole("button", { name: "Skip Setup" }));
    expect(bridge.calls("update_settings").map((call) => call.args.patch)).toEqual([
      { general: { onboardingCompleted: true, onboardingResumeStep: null } },
    ]);
    expect(close).not.toHaveBeenCalled();
    await answer(bridge, "update_settings", fails ? "disk full" : {}, fails);
    expect(close).toHaveBeenCalledTimes(1);
    // Where no tray icon leads back, closing only minimises the window: whoever comes back to it finds
    // how to start dictating, not the welcome step again.
    expect(homeShown()).toBe(true);
    expect(screen.queryByRole("navigation")).toBeNull();
    expect(bridge.calls("update_settings").at(-1)!.args.patch).toEqual({ general: { onboardingCompleted: true } });
  });

  it("a routing answer after the page has gone changes nothing", async () => {
    const view = await renderInProvider(<MainPage />);
    view.unmount();
    await act(async () => route({ onboardingCompleted: true }));
    expect(homeShown()).toBe(false);
  });
});
