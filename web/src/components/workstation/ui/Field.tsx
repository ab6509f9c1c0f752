// A labelled form control on the qx-field classes: the label wraps its text and the control (so
// a click anywhere on it focuses the control, and the label names it), with a hint and an error
// after it. The control is the caller's own input, select or textarea; Field hands it the id the
// label points at, `aria-describedby` naming the hint and the error, and `aria-invalid` while
// there is an error. Hint and error stay outside the label so they describe the control rather
// than become part of its name. SelectField is the common case of a Field holding a select of
// fixed choices.
import { useId, type ReactNode } from 'react';

export interface FieldControlProps {
  id: string;
  'aria-describedby'?: string;
  'aria-invalid'?: true;
}

export interface FieldProps {
  label: ReactNode;
  /** The control's id; one is made up when the caller has no use for it. */
  id?: string;
  hint?: ReactNode;
  /** Shown, announced and marked on the control while present. */
  error?: ReactNode;
  className?: string;
  children: (control: FieldControlProps) => ReactNode;
}

export function Field({ label, id, hint, error, className, children }: FieldProps) {
  const madeUp = useId();
  const controlId = id ?? madeUp;
  const hintId = hint ? `${controlId}-hint` : undefined;
  const errorId = error ? `${controlId}-error` : undefined;
  const describedBy = [hintId, errorId].filter(Boolean).join(' ');
  const control: FieldControlProps = { id: controlId };
  if (describedBy) control['aria-describedby'] = describedBy;
  if (error) control['aria-invalid'] = true;
  return (
    <>
      <label className={className ? `qx-field ${className}` : 'qx-field'} htmlFor={controlId}>
        <span className="qx-field__label">{label}</span>
        {children(control)}
      </label>
      {hint && (
        <p id={hintId} className="qx-field__message">
          {hint}
        </p>
      )}
      {error && (
        <p id={errorId} className="qx-field__message qx-field__message--error" role="alert">
          {error}
        </p>
      )}
    </>
  );
}

export interface SelectChoice {
  value: string;
  label: ReactNode;
}

export interface SelectFieldProps extends Omit<FieldProps, 'children'> {
  value: string;
  onChange: (value: string) => void;
  /** In the order shown; a first choice of value '' stands for none ("Select a node"). */
  choices: readonly SelectChoice[];
  disabled?: boolean;
  autoFocus?: boolean;
  /** The select's own class; the form select's by default. */
  selectClassName?: string;
}

export function SelectField({
  value,
  onChange,
  choices,
  disabled,
  autoFocus,
  selectClassName = 'qx-select',
  ...field
}: SelectFieldProps) {
  return (
    <Field {...field}>
      {(control) => (
        <select
          {...control}
          className={selectClassName}
          value={value}
          disabled={disabled}
          autoFocus={autoFocus}
          onChange={(event) => onChange(event.target.value)}
        >
          {choices.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}
