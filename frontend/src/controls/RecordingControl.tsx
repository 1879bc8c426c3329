// The control all four recorders share: a button when nothing is set, otherwise a pill (pressing it
// records) with a small clear mark. The alert line under it (or where the caller puts it) shows the
// recorder's error.
// The button is named by the recorder's purpose followed by what it shows (the key, the shortcut, the
// recording prompt), so the visible text stays part of the name; when it shows just its purpose, the
// value in force is its description. It is a toggle button, pressed while it records, and a polite
// status beside it says that it records and what a recording set.
import { useEffect, useId, useRef, type MouseEvent } from "react";
import { Icon } from "./Icon";
import "./controls.css";

export type RecordingLook = "not-set" | "recording" | "set";

export interface RecordingControlProps {
  look: RecordingLook;
  /** The text in the button or pill. */
  label: string;
  accessibleName: string;
  /** The value in force, read out with the name when the button shows nothing else. */
  value?: string | null;
  /** The label names keys (a shortcut, a key): it reads left to right in every language. */
  labelIsKeys?: boolean;
  clearLabel: string;
  error: string | null;
  /** What the status says: that a recording runs, what the last one set, or nothing. */
  status: string;
  /**
   * Where the caller shows the error line itself (the setup step puts it under its presets): the id that
   * line carries. Without it the line shows under the control.
   */
  errorLineId?: string;
  disabled?: boolean;
  onRecord: () => void;
  onClear: () => void;
  /** The pill lost the focus: a recording (or a start still under way) ends. */
  onCancel: () => void;
}

export function RecordingControl(props: RecordingControlProps) {
  const { look, label, accessibleName, value = null, labelIsKeys = false, clearLabel, error, status, errorLineId, disabled = false, onRecord, onClear, onCancel } =
    props;
  const ownErrorId = useId();
  const errorId = errorLineId ?? ownErrorId;
  const nameId = useId();
  const labelId = useId();
  const valueId = useId();
  const showsPurpose = label === accessibleName;
  const shownValue = showsPurpose ? value : null;
  const describedBy = [shownValue ? valueId : null, error ? errorId : null].filter(Boolean).join(" ") || undefined;
  const pill = useRef<HTMLButtonElement>(null);
  // The pill holds the focus while recording, so that leaving it ends the recording.
  useEffect(() => {
    if (look === "recording") pill.current?.focus();
  }, [look]);
  // The clear mark may go with what it cleared: a keyboard user who used it goes on from the pill.
  const clear = (event: MouseEvent<HTMLButtonElement>) => {
    const fromKeyboard = document.activeElement === event.currentTarget;
    onClear();
    if (fromKeyboard) pill.current?.focus();
  };
  return (
    <div className="recorder">
      <div className="recorder-control" data-look={look}>
        {/* One button in every look, so a recording that starts from it keeps the focus on it. */}
        <button
          ref={pill}
          type="button"
          className={look === "not-set" ? "button button-secondary recorder-record" : "recorder-pill"}
          data-recording={look === "recording" || undefined}
          aria-pressed={look === "recording"}
          disabled={disabled}
          aria-label={showsPurpose ? accessibleName : undefined}
          aria-labelledby={showsPurpose ? undefined : `${nameId} ${labelId}`}
          aria-describedby={describedBy}
          onClick={onRecord}
          onBlur={onCancel}
        >
          <span id={labelId} dir={labelIsKeys && look === "set" ? "ltr" : undefined}>
            {label}
          </span>
        </button>
        <span id={nameId} hidden>
          {accessibleName}
        </span>
        {shownValue ? (
          <span id={valueId} hidden>
            {shownValue}
          </span>
        ) : null}
        {look === "not-set" ? null : (
          <button
            type="button"
            className="recorder-clear"
            aria-label={clearLabel}
            title={clearLabel}
            disabled={disabled}
            // Keeps the focus on the pill, so leaving it does not cancel before the clear mark acts.
            onMouseDown={(event) => event.preventDefault()}
            onClick={clear}
          >
            <Icon name="close" size={10} />
          </button>
        )}
      </div>
      <span className="visually-hidden" role="status">
        {status}
      </span>
      {errorLineId === undefined ? <RecorderErrorLine id={errorId} error={error} /> : null}
    </div>
  );
}

/** A recorder's error as an alert line; nothing while there is none. */
export function RecorderErrorLine({ id, error, className }: { id: string; error: string | null; className?: string }) {
  if (!error) return null;
  return (
    <p className={className ? `recorder-error ${className}` : "recorder-error"} role="alert" id={id}>
      {error}
    </p>
  );
}
