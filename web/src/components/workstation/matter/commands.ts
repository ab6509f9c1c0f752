// The command set of the matter store: every write the views can make, and
// the reads the store offers besides its slices.

import { createBillingCommands } from './billingCommands';
import { createDerivedRecordCommands } from './derivedRecordCommands';
import { createMatterCommands } from './matterCommands';
import type { MatterSession } from './session';
import { createTimelineCommands } from './timelineCommands';

export function createCommandSet(session: MatterSession) {
  const { clients } = session;
  return Object.freeze({
    ...createMatterCommands(session),
    ...createTimelineCommands(session),
    ...createBillingCommands(session),
    ...createDerivedRecordCommands(session),
    addClient: clients.addClient,
    updateClient: clients.updateClient,
    deleteClient: clients.deleteClient,
    linkClientToMatter: clients.linkClientToMatter,
  });
}

export type MatterCommands = ReturnType<typeof createCommandSet>;
