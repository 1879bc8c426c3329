// One setup assistant: the navigation and the step data live here, above the steps, and the shown step
// is drawn in its layout.
import { useCallback, useMemo, useReducer, useState, type ReactNode } from "react";
import { getBridge } from "../core/bridge";
import { updateSettings } from "../core/settings";
import { AssistantContext, type AssistantApi } from "./assistant-context";
import { HeroLayout, SidebarLayout } from "./layouts";
import { navigate, startNavigation } from "./navigation";
import { StartFailureProvider } from "./start-failure";
import { initialStepData, type StepData, type StepDataUpdate } from "./step-data";
import { stepInfo, type StepNumber } from "./steps";
import { AllSetStep } from "./steps/AllSetStep";
import { AfterDictationStep } from "./steps/AfterDictationStep";
import { LanguageStep } from "./steps/LanguageStep";
import { ModelStep } from "./steps/ModelStep";
import { PermissionsStep } from "./steps/PermissionsStep";
import { ShortcutStep } from "./steps/ShortcutStep";
import { SmartTurnStep } from "./steps/SmartTurnStep";
import { WelcomeStep } from "./steps/WelcomeStep";

/**
 * Skip Setup: mark setup complete, hand the window over to the home view (`finished`), which says how to
 * start dictating here, then close it whether or not that was saved. Closing may only minimise it.
 */
async function finishSetup(finished: () => void): Promise<void> {
  try {
    await updateSettings({ general: { onboardingCompleted: true, onboardingResumeStep: null } });
  } catch {
    // The window closes all the same; the next start shows the assistant again.
  }
  finished();
  await getBridge()
    .closeCurrentWindow()
    .catch((error: unknown) => console.error("Failed to close the main window:", error));
}

function stepContent(step: StepNumber): ReactNode {
  switch (step) {
    case 1:
      return <WelcomeStep />;
    case 2:
      return <LanguageStep />;
    case 3:
      return <ModelStep />;
    case 4:
      return <AfterDictationStep />;
    case 5:
      return <SmartTurnStep />;
    case 7:
      return <PermissionsStep />;
    case 8:
      return <ShortcutStep />;
    case 9:
      return <AllSetStep />;
  }
}

export function Assistant({ start, home = false, onFinished = () => {} }: { start: StepNumber; home?: boolean; onFinished?: () => void }) {
  const [navigation, dispatch] = useReducer(navigate, start, startNavigation);
  const [data, setData] = useState<StepData>(initialStepData);

  const update = useCallback<StepDataUpdate>((area, change) => {
    setData((previous) => ({ ...previous, [area]: change(previous[area]) }));
  }, []);

  const api = useMemo<AssistantApi>(
    () => ({
      navigation,
      home,
      next: () => dispatch({ type: "next" }),
      back: () => dispatch({ type: "back" }),
      skip: () => {
        if (!home) void finishSetup(onFinished);
      },
      complete: (step) => dispatch({ type: "complete", step }),
      setSmartTurnSupported: (supported) => dispatch({ type: "setSmartTurnSupported", supported }),
      setAfterDictationEnabled: (enabled) => dispatch({ type: "setAfterDictationEnabled", enabled }),
      data,
      update,
    }),
    [navigation, home, onFinished, data, update],
  );

  const step = navigation.current;
  const Layout = stepInfo(step).layout === "hero" ? HeroLayout : SidebarLayout;
  return (
    <AssistantContext.Provider value={api}>
      <StartFailureProvider>
        <Layout step={step}>{stepContent(step)}</Layout>
      </StartFailureProvider>
    </AssistantContext.Provider>
  );
}
