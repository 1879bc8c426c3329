import { describe, expect, it } from "vitest";
import { navigate, pathOf, startNavigation, stepStatus, type Navigation, type NavigationAction } from "./navigation";
import { isStepNumber, stepCounter, type StepNumber } from "./steps";

const at = (current: StepNumber, flags: Partial<Navigation> = {}): Navigation => ({
  ...startNavigation(current),
  ...flags,
});
const run = (navigation: Navigation, ...actions: NavigationAction[]) => actions.reduce(navigate, navigation);
const NEXT: NavigationAction = { type: "next" };
const BACK: NavigationAction = { type: "back" };

describe("step numbers", () => {
  it.each([
    [1, true], [5, true], [7, true], [9, true],
    [0, false], [6, false], [10, false], [3.5, false], ["3", false], [null, false], [undefined, false],
  ])("%j names a step: %s", (value, named) => {
    expect(isStepNumber(value)).toBe(named);
  });

  it.each([
    [2, 2], [5, 5], [7, 6], [8, 7],
  ] as const)("the counter of step %i reads its place %i of 8", (step, place) => {
    expect(stepCounter(step)).toEqual({ step: place, total: 8 });
  });
});

describe("starting an assistant", () => {
  it.each([
    [1, 1, false], [3, 3, false], [5, 5, true], [7, 7, false], [0, 1, false], [10, 1, false], ["3", 1, false],
  ])("at %j shows step %i with the after-dictation flag %s", (start, current, flag) => {
    const navigation = startNavigation(start);
    expect(navigation).toMatchObject({ current, smartTurnSupported: true, afterDictationEnabled: flag });
    expect(navigation.completed.size).toBe(0);
  });
});

describe("next and back", () => {
  const keyOn = { afterDictationEnabled: true };
  it.each([
    ["welcome to language", at(1), NEXT, 2],
    ["key off: after dictation to permissions", at(4), NEXT, 7],
    ["key off: permissions back to after dictation", at(7), BACK, 4],
    ["key on: after dictation to Smart Turn", at(4, keyOn), NEXT, 5],
    ["key on: permissions back to Smart Turn", at(7, keyOn), BACK, 5],
    ["key on but unsupported: Smart Turn stays off the path", at(4, { ...keyOn, smartTurnSupported: false }), NEXT, 7],
    ["the last step stays", at(9), NEXT, 9],
    ["the first step stays", at(1), BACK, 1],
    ["off the path, next: the first larger path step", at(5, { afterDictationEnabled: false }), NEXT, 7],
    ["off the path, back: the last smaller path step", at(5, { afterDictationEnabled: false }), BACK, 4],
  ] as const)("%s", (_name, navigation, action, expected) => {
    expect(navigate(navigation, action).current).toBe(expected);
  });

  it("an assistant started at Smart Turn has it on its path", () => {
    expect(pathOf(startNavigation(5))).toEqual([1, 2, 3, 4, 5, 7, 8, 9]);
    expect(run(startNavigation(5), BACK).current).toBe(4);
    expect(run(startNavigation(5), NEXT).current).toBe(7);
  });
});

describe("Smart Turn support and the after-dictation flag", () => {
  it("losing support on the Smart Turn step moves to permissions and drops the flag for good", () => {
    const lost = navigate(startNavigation(5), { type: "setSmartTurnSupported", supported: false });
    expect(lost).toMatchObject({ current: 7, smartTurnSupported: false, afterDictationEnabled: false });
    const regained = navigate(lost, { type: "setSmartTurnSupported", supported: true });
    expect(regained).toMatchObject({ current: 7, smartTurnSupported: true, afterDictationEnabled: false });
  });

  it("losing support elsewhere keeps the step", () => {
    expect(navigate(at(4, { afterDictationEnabled: true }), { type: "setSmartTurnSupported", supported: false })).toMatchObject({
      current: 4,
      afterDictationEnabled: false,
    });
  });

  it("the flag cannot be switched on while unsupported", () => {
    const unsupported = at(4, { smartTurnSupported: false });
    expect(navigate(unsupported, { type: "setAfterDictationEnabled", enabled: true })).toBe(unsupported);
  });

  it("switching the key off on the Smart Turn step moves to permissions", () => {
    expect(navigate(startNavigation(5), { type: "setAfterDictationEnabled", enabled: false })).toMatchObject({
      current: 7,
      afterDictationEnabled: false,
    });
  });

  it("unchanged values give back the same state", () => {
    const navigation = at(4);
    expect(navigate(navigation, { type: "setSmartTurnSupported", supported: true })).toBe(navigation);
    expect(navigate(navigation, { type: "setAfterDictationEnabled", enabled: false })).toBe(navigation);
  });
});

describe("step status", () => {
  it("path steps before the current one are done, completed steps anywhere are done", () => {
    const navigation = run(at(4), { type: "complete", step: 7 });
    const statuses = [1, 2, 3, 4, 5, 7, 8, 9].map((step) => stepStatus(navigation, step as StepNumber));
    expect(statuses).toEqual(["done", "done", "done", "active", "upcoming", "done", "upcoming", "upcoming"]);
  });

  it("the current step reads active even when completed", () => {
    expect(stepStatus(run(at(3), { type: "complete", step: 3 }), 3)).toBe("active");
  });
});
