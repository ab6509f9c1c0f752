import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

const updater = vi.hoisted(() => ({ packaged: false, check: vi.fn() }));
vi.mock('../../../lib/updater', async (original) => ({
  ...(await original<typeof import('../../../lib/updater')>()),
  updatesFromSystemPackages: () => updater.packaged,
  checkForUpdate: updater.check,
}));

import { SYSTEM_PACKAGE_UPDATES } from '../../../lib/updater';
import MessageDialog from './MessageDialog';

afterEach(() => {
  updater.packaged = false;
  updater.check.mockReset();
});

describe('MessageDialog', () => {
  it('says in a packaged copy that the package manager updates it, and asks the updater nothing', () => {
    updater.packaged = true;
    const about = render(<MessageDialog kind="about" onClose={() => undefined} />);
    expect(screen.getByText(SYSTEM_PACKAGE_UPDATES)).toBeTruthy();
    about.unmount();
    render(<MessageDialog kind="updates" onClose={() => undefined} />);
    expect(screen.getByRole('status').textContent).toBe(SYSTEM_PACKAGE_UPDATES);
    expect(updater.check).not.toHaveBeenCalled();
  });

  it('checks for updates in other copies and keeps the About panel free of the package line', async () => {
    updater.check.mockResolvedValue({ available: true, version: '9.9.9' });
    const about = render(<MessageDialog kind="about" onClose={() => undefined} />);
    expect(screen.queryByText(SYSTEM_PACKAGE_UPDATES)).toBeNull();
    about.unmount();
    render(<MessageDialog kind="updates" onClose={() => undefined} />);
    expect(await screen.findByText(/Version 9\.9\.9 is available/)).toBeTruthy();
  });
});
