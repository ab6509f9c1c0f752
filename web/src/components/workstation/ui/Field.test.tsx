import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { Field, SelectField } from './Field';

describe('Field', () => {
  it('names its control by the label alone and describes it by the hint and the error', () => {
    render(
      <Field id="rate" label="Rate (INR)" hint="Per hour, before GST." error="Enter a rate above zero.">
        {(control) => <input {...control} />}
      </Field>,
    );
    const input = screen.getByLabelText('Rate (INR)');
    expect(input.id).toBe('rate');
    expect(input.getAttribute('aria-invalid')).toBe('true');
    expect(input.getAttribute('aria-describedby')).toBe('rate-hint rate-error');
    expect(document.getElementById('rate-hint')?.textContent).toBe('Per hour, before GST.');
    expect(screen.getByRole('alert').id).toBe('rate-error');
  });

  it('makes up an id, and leaves the description and the invalid mark off without hint or error', () => {
    const { container } = render(
      <Field label="Type">
        {(control) => (
          <select {...control}>
            <option>Fee</option>
          </select>
        )}
      </Field>,
    );
    const select = screen.getByLabelText('Type');
    expect(select.id).not.toBe('');
    expect(container.querySelector('label.qx-field')?.getAttribute('for')).toBe(select.id);
    expect(select.hasAttribute('aria-describedby')).toBe(false);
    expect(select.hasAttribute('aria-invalid')).toBe(false);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('holds a select of its choices, named and described as any control, and answers the chosen value', () => {
    const chosen: string[] = [];
    render(
      <SelectField
        id="kind"
        label="Type"
        hint="How the entry is billed."
        value="fee"
        onChange={(value) => chosen.push(value)}
        choices={[
          { value: '', label: 'None' },
          { value: 'fee', label: 'Fixed fee' },
          { value: 'time', label: 'Time' },
        ]}
      />,
    );
    const select = screen.getByLabelText('Type') as HTMLSelectElement;
    expect(select.tagName).toBe('SELECT');
    expect(select.className).toBe('qx-select');
    expect(select.getAttribute('aria-describedby')).toBe('kind-hint');
    expect([...select.options].map((option) => [option.value, option.text])).toEqual([
      ['', 'None'],
      ['fee', 'Fixed fee'],
      ['time', 'Time'],
    ]);
    expect(select.value).toBe('fee');
    fireEvent.change(select, { target: { value: 'time' } });
    expect(chosen).toEqual(['time']);
  });
});
