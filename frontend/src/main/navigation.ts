// Where one assistant stands: the shown step, which steps are on the user's path, and what is complete.
import { isStepNumber, PERMISSIONS_STEP, SMART_TURN_STEP, STEPS, type StepNumber } from "./steps";

export interface Navigation {
  current: StepNumber;
  smartTurnSupported: boolean;
  afterDictationEnabled: boolean;
  completed: ReadonlySet<StepNumber>;
}

export type StepStatus = "active" | "done" | "upcoming";

export type NavigationAction =
  | { type: "next" }
  | { type: "back" }
  | { type: "complete"; step: StepNumber }
  | { type: "setSmartTurnSupported"; supported: boolean }
  | { type: "setAfterDictationEnabled"; enabled: boolean };

/** A fresh assistant at `start`; a value that names no step starts at step 1. */
export function startNavigation(start: unknown): Navigation {
  const current = isStepNumber(start) ? start : 1;
  return {
    current,
    smartTurnSupported: true,
    afterDictationEnabled: current === SMART_TURN_STEP,
    completed: new Set(),
  };
}

/** The step list without the Smart Turn step unless it is both supported and wanted. */
export function pathOf(navigation: Navigation): StepNumber[] {
  const withSmartTurn = navigation.smartTurnSupported && navigation.afterDictationEnabled;
  return STEPS.map((step) => step.number).filter((step) => withSmartTurn || step !== SMART_TURN_STEP);
}

export function stepStatus(navigation: Navigation, step: StepNumber): StepStatus {
  if (step === navigation.current) return "active";
  if (navigation.completed.has(step)) return "done";
  return pathOf(navigation).includes(step) && step < navigation.current ? "done" : "upcoming";
}

function neighbour(navigation: Navigation, direction: 1 | -1): StepNumber {
  const path = pathOf(navigation);
  const { current } = navigation;
  const index = path.indexOf(current);
  if (index >= 0) return path[index + direction] ?? current;
  // Off the path (the Smart Turn step after the path lost it): the nearest path step that way.
  const candidates = direction === 1 ? path.filter((step) => step > current) : path.filter((step) => step < current).reverse();
  return candidates[0] ?? current;
}

function leaveSmartTurnStep(navigation: Navigation): Navigation {
  return navigation.current === SMART_TURN_STEP ? { ...navigation, current: PERMISSIONS_STEP } : navigation;
}

export function navigate(navigation: Navigation, action: NavigationAction): Navigation {
  switch (action.type) {
    case "next":
    case "back": {
      const target = neighbour(navigation, action.type === "next" ? 1 : -1);
      return target === navigation.current ? navigation : { ...navigation, current: target };
    }
    case "complete":
      return navigation.completed.has(action.step)
        ? navigation
        : { ...navigation, completed: new Set([...navigation.completed, action.step]) };
    case "setSmartTurnSupported": {
      const supported = action.supported;
      if (supported === navigation.smartTurnSupported) return navigation;
      const changed = {
        ...navigation,
        smartTurnSupported: supported,
        afterDictationEnabled: supported && navigation.afterDictationEnabled,
      };
      return supported ? changed : leaveSmartTurnStep(changed);
    }
    case "setAfterDictationEnabled": {
      const enabled = action.enabled && navigation.smartTurnSupported;
      if (enabled === navigation.afterDictationEnabled) return navigation;
      const changed = { ...navigation, afterDictationEnabled: enabled };
      return enabled ? changed : leaveSmartTurnStep(changed);
    }
  }
}
