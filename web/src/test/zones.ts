// Runs a block of tests with the desktop's zone (TZ) and the workspace's zone set, and puts
// both back afterwards. The workspace's zone defaults to the desktop's, so a block can prove
// that a reading follows the workspace and not the machine by giving the two apart.
import { afterAll, beforeAll } from 'vitest';

import { DEFAULT_WORKSPACE_TIME_ZONE, setWorkspaceTimeZone, workspaceTimeZone } from '../lib/dates';

export function inZones(desktop: string, workspace: string = desktop) {
  let savedDesktop: string | undefined;
  let savedWorkspace = DEFAULT_WORKSPACE_TIME_ZONE;
  beforeAll(() => {
    savedDesktop = process.env.TZ;
    savedWorkspace = workspaceTimeZone();
    process.env.TZ = desktop;
    setWorkspaceTimeZone(workspace);
  });
  afterAll(() => {
    if (savedDesktop === undefined) delete process.env.TZ;
    else process.env.TZ = savedDesktop;
    setWorkspaceTimeZone(savedWorkspace);
  });
}
