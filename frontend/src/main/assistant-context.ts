// What the assistant offers to its steps: its navigation, its operations and the step data, which lives
// above the steps so that it survives moving between them.
import { createContext, useContext } from "react";
import type { Navigation } from "./navigation";
import type { StepData, StepDataUpdate } from "./step-data";
import type { StepNumber } from "./steps";

export interface AssistantApi {
  navigation: Navigation;
  /** The home view: the all-set screen on its own, without sidebar and without a finish action. */
  home: boolean;
  next(): void;
  back(): void;
  skip(): void;
  complete(step: StepNumber): void;
  setSmartTurnSupported(supported: boolean): void;
  setAfterDictationEnabled(enabled: boolean): void;
  data: StepData;
  update: StepDataUpdate;
}

export const AssistantContext = createContext<AssistantApi | undefined>(undefined);

export function useAssistant(): AssistantApi {
  const api = useContext(AssistantContext);
  if (!api) throw new Error("useAssistant must be used within an assistant");
  return api;
}
