// The data of the steps of one assistant, kept while the user moves between steps and lost when the
// assistant is replaced.
import { DEFAULT_ACCELERATOR } from "../controls/accelerator-glyphs";
import { AcceleratorRecorder } from "../controls/accelerator-recorder";
import { FinalKeyRecorder } from "../controls/final-key-recorder";
import { PRIMARY_MODEL } from "../controls/model-catalogue";
import { initialSmartTurn, type SmartTurnState } from "../controls/smart-turn-download";
import { initialSpeechDownload } from "../controls/speech-download";
import { updateSettings } from "../core/settings";
import type { ModelCardState } from "./model-card";

export interface PermissionData {
  status: string | undefined;
  requesting: boolean;
}

export interface AccessibilityData extends PermissionData {
  hasPrompted: boolean;
  checkedAfterAttempt: boolean;
}

export interface StepData {
  permissions: { microphone: PermissionData; accessibility: AccessibilityData };
  language: { value: string; chosen: boolean };
  model: { card: ModelCardState; live: string };
  /**
   * The shortcut step's recorder, which holds its accelerator, recording and error, so that a refused
   * shortcut is still reported when the user comes back to the step.
   */
  shortcut: AcceleratorRecorder;
  /**
   * `acted`: the user switched the key here, so the settings read no longer decides. `key`: the key
   * recorder, holding the selected key, its label, the recording and the error across steps.
   */
  afterDictation: { enabled: boolean; acted: boolean; key: FinalKeyRecorder };
  smartTurn: { download: SmartTurnState; live: string };
  allSet: { accelerator: string; starting: boolean };
}

export type StepArea = keyof StepData;

export type StepDataUpdate = <A extends StepArea>(area: A, change: (value: StepData[A]) => StepData[A]) => void;

export function initialStepData(): StepData {
  return {
    permissions: {
      microphone: { status: undefined, requesting: false },
      accessibility: { status: undefined, requesting: false, hasPrompted: false, checkedAfterAttempt: false },
    },
    language: { value: "en", chosen: false },
    model: { card: initialModelCard(PRIMARY_MODEL.id), live: "" },
    shortcut: new AcceleratorRecorder("setup", updateSettings),
    afterDictation: { enabled: false, acted: false, key: new FinalKeyRecorder("setup", updateSettings) },
    smartTurn: { download: initialSmartTurn(), live: "" },
    allSet: { accelerator: DEFAULT_ACCELERATOR, starting: false },
  };
}

export function initialModelCard(modelId: string): ModelCardState {
  return { download: initialSpeechDownload(modelId), ready: false, selectionFailed: false };
}
