// The setup assistant's fixed step list. A step's number is its identity: it is what the resume setting
// stores, what the open-step event carries and what the setup links map to.
import type { IconName } from "../controls/Icon";
import type { TextKey } from "../i18n/en-US";

export type StepNumber = 1 | 2 | 3 | 4 | 5 | 7 | 8 | 9;
export type StepKey = "welcome" | "language" | "model" | "afterDictation" | "smartTurn" | "permissions" | "shortcut" | "allSet";
export type StepLayout = "hero" | "sidebar";

export interface StepInfo {
  number: StepNumber;
  key: StepKey;
  title: TextKey;
  layout: StepLayout;
  icon: IconName;
}

export const STEPS: readonly StepInfo[] = [
  { number: 1, key: "welcome", title: "onboarding.steps.welcome", layout: "hero", icon: "sparkles" },
  { number: 2, key: "language", title: "onboarding.steps.language", layout: "sidebar", icon: "globe" },
  { number: 3, key: "model", title: "onboarding.steps.model", layout: "sidebar", icon: "chip" },
  { number: 4, key: "afterDictation", title: "onboarding.steps.afterDictation", layout: "sidebar", icon: "returnKey" },
  { number: 5, key: "smartTurn", title: "onboarding.steps.smartTurn", layout: "sidebar", icon: "waveform" },
  { number: 7, key: "permissions", title: "onboarding.steps.permissions", layout: "sidebar", icon: "shield" },
  { number: 8, key: "shortcut", title: "onboarding.steps.shortcut", layout: "sidebar", icon: "keyboard" },
  { number: 9, key: "allSet", title: "onboarding.steps.allSet", layout: "hero", icon: "check" },
];

export const SMART_TURN_STEP: StepNumber = 5;
export const PERMISSIONS_STEP: StepNumber = 7;

/** Whether a value (of any type) is the number of a step: 0, 6, 10, 3.5 and "3" are not. */
export function isStepNumber(value: unknown): value is StepNumber {
  return typeof value === "number" && STEPS.some((step) => step.number === value);
}

export function stepInfo(step: StepNumber): StepInfo {
  return STEPS.find((info) => info.number === step)!;
}

/** The counter of a sidebar step: its place in the whole list, whether or not it is on the user's path. */
export function stepCounter(step: StepNumber): { step: number; total: number } {
  return { step: STEPS.findIndex((info) => info.number === step) + 1, total: STEPS.length };
}
