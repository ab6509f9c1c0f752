import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';

import { createApplicationReporter } from '../lib/reporting';
import { DEFAULT_PANEL_MESSAGE, PanelErrorBoundary } from './PanelErrorBoundary';

function Bomb({ armed }: { armed: { current: boolean } }) {
  if (armed.current) throw new Error('render exploded');
  return <p>panel content</p>;
}

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => undefined));
afterEach(() => vi.restoreAllMocks());

describe('PanelErrorBoundary', () => {
  it('shows the default panel, reports once and renders the children again on reset', () => {
    const armed = { current: true };
    const record = vi.fn();
    const onReset = vi.fn(() => {
      armed.current = false;
    });
    render(
      <PanelErrorBoundary reporter={createApplicationReporter({ audit: { record } })} onReset={onReset}>
        <Bomb armed={armed} />
      </PanelErrorBoundary>,
    );
    expect(screen.getByRole('heading', { name: 'Panel Execution Error' })).toBeTruthy();
    expect(screen.getByText(DEFAULT_PANEL_MESSAGE)).toBeTruthy();
    expect(screen.getByText(/render exploded/)).toBeTruthy();
    expect(screen.getByRole('alert').getAttribute('style')).toContain('min-height: 300px');
    expect(record).toHaveBeenCalledTimes(1);
    const report = record.mock.calls[0][0];
    expect(report).toMatchObject({
      code: 'REACT_RENDER_CRASH',
      operation: 'react.errorBoundary',
      userMessage: 'render exploded',
      context: { title: 'Panel Execution Error' },
    });
    expect(typeof report.context.componentStack).toBe('string');

    fireEvent.click(screen.getByRole('button', { name: 'Reset Panel' }));
    expect(onReset).toHaveBeenCalledTimes(1);
    expect(screen.getByText('panel content')).toBeTruthy();
  });

  it('uses the given title, message, height or fallback', () => {
    const armed = { current: true };
    const { unmount } = render(
      <PanelErrorBoundary title="Drafting" message="The pad stopped." minHeight="120px">
        <Bomb armed={armed} />
      </PanelErrorBoundary>,
    );
    expect(screen.getByRole('heading', { name: 'Drafting' })).toBeTruthy();
    expect(screen.getByText('The pad stopped.')).toBeTruthy();
    expect(screen.getByRole('alert').getAttribute('style')).toContain('min-height: 120px');
    unmount();
    render(
      <PanelErrorBoundary fallback={<p>custom fallback</p>}>
        <Bomb armed={armed} />
      </PanelErrorBoundary>,
    );
    expect(screen.getByText('custom fallback')).toBeTruthy();
  });

  it('leaves siblings outside the boundary working', () => {
    function Page() {
      const [count, setCount] = useState(0);
      return (
        <>
          <button onClick={() => setCount(count + 1)}>count {count}</button>
          <PanelErrorBoundary>
            <Bomb armed={{ current: true }} />
          </PanelErrorBoundary>
        </>
      );
    }
    render(<Page />);
    fireEvent.click(screen.getByRole('button', { name: 'count 0' }));
    expect(screen.getByRole('button', { name: 'count 1' })).toBeTruthy();
  });
});
