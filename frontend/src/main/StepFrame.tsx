// The frame of a sidebar step: its title and text, its content, and Back and Continue at the bottom.
import { useEffect, useRef, type ReactNode } from "react";
import { useI18n } from "../i18n/I18nProvider";
import { useAssistant } from "./assistant-context";
import { useFocusOnShow } from "./useFocusOnShow";

interface StepFrameProps {
  title: string;
  body: string;
  children?: ReactNode;
  /** Continue can be pressed (default: always). */
  canContinue?: boolean;
  /** Continue takes the focus whenever this turns true; otherwise the heading has it when the step shows. */
  focusContinue?: boolean;
}

export function StepFrame({ title, body, children, canContinue = true, focusContinue = false }: StepFrameProps) {
  const { t } = useI18n();
  const { next, back } = useAssistant();
  const continueButton = useRef<HTMLButtonElement>(null);
  const heading = useFocusOnShow<HTMLHeadingElement>(focusContinue && canContinue);
  useEffect(() => {
    if (focusContinue && canContinue) continueButton.current?.focus();
  }, [focusContinue, canContinue]);
  return (
    <>
      <div className="step-body scroll-panel">
        <h1 className="step-title" ref={heading} tabIndex={-1}>
          {title}
        </h1>
        <p className="step-text">{body}</p>
        {children}
      </div>
      <div className="step-footer">
        <button type="button" className="button button-secondary" onClick={back}>
          {t("common.back")}
        </button>
        <button type="button" className="button button-primary" ref={continueButton} disabled={!canContinue} onClick={next}>
          {t("common.continue")}
        </button>
      </div>
    </>
  );
}
