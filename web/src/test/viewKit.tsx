// What the matter views' tests share: a view mounted inside the real store over the fake
// repository, the toast it shows, and the commands it sent.
import { render, screen } from '@testing-library/react';
import type { ComponentType } from 'react';

import { MatterProvider, useMatterProjection } from '../components/workstation/matter/MatterProvider';
import { createWorkstationServices } from '../components/workstation/composition/workstationServices';
import type { FakeRepository } from './matterRepository';
import type { ViewProps } from '../components/workstation/contracts/viewContract';

export const TEST_WORKSPACE = '/home/asha/Cases';

function ToastProbe() {
  const toast = useMatterProjection((state) => state.toast);
  return <output data-testid="toast">{toast ? `${toast.type}: ${toast.message}` : ''}</output>;
}

/** Renders the view with stand-in shell props; answers them with the render result. */
export function renderView(View: ComponentType<ViewProps>, props: Partial<ViewProps> = {}) {
  const services = createWorkstationServices({ workspacePath: TEST_WORKSPACE });
  const viewProps: ViewProps = {
    setCurrentView: vi.fn(),
    hasEntry: () => true,
    onImportFiles: vi.fn(),
    onOpenCaseFolder: vi.fn(),
    ...props,
  };
  const result = render(
    <MatterProvider workstationServices={services}>
      <View {...viewProps} />
      <ToastProbe />
    </MatterProvider>,
  );
  return { ...result, props: viewProps };
}

/** The toast as "<type>: <message>", or an empty text. */
export const toastText = () => screen.getByTestId('toast').textContent;

/** The envelopes of one command kind, in the order sent. */
export const sentOf = (repo: FakeRepository, kind: string) =>
  repo.commands.filter((envelope) => (envelope.payload as { type: string }).type === kind);
