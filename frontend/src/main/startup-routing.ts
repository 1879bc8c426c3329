// Where the main window opens: the home view when setup is complete and nothing is missing, otherwise
// the assistant at its first step, or at the step a restart stored for it.
import { getBridge } from "../core/bridge";
import { getSettings, updateSettings } from "../core/settings";
import { isStepNumber, type StepNumber } from "./steps";

export type StartView = { view: "home" } | { view: "onboarding"; step: StepNumber };

interface EngineReadiness {
  modelReady?: unknown;
}

const FIRST_STEP: StartView = { view: "onboarding", step: 1 };

async function readinessMissing(): Promise<boolean> {
  const bridge = getBridge();
  const [microphone, accessibility, engine] = await Promise.all([
    bridge.invoke<string>("microphone_status"),
    bridge.invoke<string>("accessibility_status"),
    bridge.invoke<EngineReadiness>("engine_status"),
  ]);
  // "unsupported" is not "granted": it counts as missing too.
  return engine?.modelReady !== true || microphone !== "granted" || accessibility !== "granted";
}

// The four reads start together. Unfinished setup without a stored step opens step 1 whatever the status
// reads answer (a failed one opens step 1 too), so that decision is taken as soon as the settings are in.
async function decide(): Promise<StartView> {
  // The settings are asked first: their answer is the one that most often decides alone.
  const settings = getSettings();
  const missing = readinessMissing();
  missing.catch(() => undefined); // awaited below only where the decision needs it
  const general = (await settings)?.general ?? {};
  if (general.onboardingCompleted === true) {
    if (!(await missing)) return { view: "home" };
    await updateSettings({ general: { onboardingCompleted: false, onboardingResumeStep: null } });
    return FIRST_STEP;
  }
  const resume = general.onboardingResumeStep;
  if (!isStepNumber(resume)) return FIRST_STEP;
  await missing;
  await updateSettings({ general: { onboardingResumeStep: null } });
  return { view: "onboarding", step: resume };
}

/** Runs once when the main page loads; any failed read or write opens the assistant at step 1. */
export function routeAtStart(): Promise<StartView> {
  return decide().catch(() => FIRST_STEP);
}
