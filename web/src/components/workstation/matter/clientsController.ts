// The workspace's clients: loading them, and the client commands, which send
// first and change the store only after the repository accepted the change.

import { plainFailureText, unableTo } from '../../../lib/plainWords';
import type {
  ClientChangeData,
  ClientRecord,
  ClientsBillingClient,
  MatterRepositoryClient,
} from '../../../lib/repository';
import type { MatterState, ToastType } from './matterStore';
import { newIdentifier } from '../../../lib/identifiers';
import { normalizeMatter, type MatterRecord } from './records';

export interface ClientsControllerCallbacks {
  getState: () => MatterState;
  /** True on the desktop with a workspace path. */
  isPersisting: () => boolean;
  showToast: (message: string, type?: ToastType) => void;
}

export interface ClientsControllerDeps extends ClientsControllerCallbacks {
  clientsBilling: ClientsBillingClient;
  matters: MatterRepositoryClient;
  isRevisionConflict: (error: unknown) => boolean;
}

export type CommandAnswer = { ok: true } | { ok: false; error: string };

export interface ClientsController {
  loadClients(): Promise<void>;
  addClient(client: Partial<ClientRecord>): Promise<ClientRecord | { ok: false; error: string }>;
  updateClient(clientId: string, changes: Partial<ClientRecord>): Promise<CommandAnswer>;
  deleteClient(clientId: string): Promise<CommandAnswer>;
  linkClientToMatter(matterId: string, clientId?: string | null): Promise<CommandAnswer>;
  cancel(): void;
}

export const WORKSPACE_IDENTITY_UNAVAILABLE = 'Workspace identity is unavailable';
export const WORKSPACE_CHANGED = 'Another workspace was opened in the meantime.';

function message(error: unknown): string {
  return plainFailureText(error);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function createClientsController(deps: ClientsControllerDeps): ClientsController {
  const { clientsBilling, matters, getState, showToast, isRevisionConflict } = deps;
  let loadGeneration = 0;

  const workspaceScope = () => {
    const { workspaceId, workspaceRevision } = getState();
    return { workspaceId, workspaceRevision };
  };

  async function loadClients() {
    if (!deps.isPersisting()) return;
    const generation = ++loadGeneration;
    const workspaceId = getState().workspaceId;
    try {
      const answer = await clientsBilling.listClients();
      if (generation !== loadGeneration || getState().workspaceId !== workspaceId) return;
      getState().setClients((answer.items ?? []) as Record<string, unknown>[]);
      getState().setWorkspaceRevision(answer.revision);
    } catch (error) {
      console.error('Failed to load clients from repository', error);
    }
  }

  function applyClientChange(data: ClientChangeData | null | undefined, clientId: string, name: string | null) {
    getState().setMatters((list) =>
      list.map((matter) => {
        const affected = data?.affectedMatters?.find((entry) => entry.id === matter.id);
        if (data ? !affected : matter.clientId !== clientId) return matter;
        const revision = Math.max(matter.revision ?? 0, affected?.revision ?? 0);
        if (name === null) return { ...matter, clientId: null, clientName: '', client: '', revision };
        return { ...matter, clientId, clientName: name, client: name, revision };
      }),
    );
  }

  async function failed(error: unknown, action: string | null): Promise<{ ok: false; error: string }> {
    if (isRevisionConflict(error)) await loadClients();
    if (action) showToast(unableTo(action, error), 'error');
    return { ok: false, error: message(error) };
  }

  async function addClient(input: Partial<ClientRecord>) {
    const scope = workspaceScope();
    if (!scope.workspaceId) return { ok: false as const, error: WORKSPACE_IDENTITY_UNAVAILABLE };
    const record: ClientRecord = {
      id: text(input.id) || newIdentifier('client'),
      name: text(input.name).trim() || 'Unnamed Client',
      email: text(input.email),
      phone: text(input.phone),
      company: text(input.company),
      address: text(input.address),
      createdAt: new Date().toISOString(),
    };
    try {
      const answer = await clientsBilling.saveClient(scope, record, false);
      if (getState().workspaceId !== scope.workspaceId) {
        showToast(unableTo('add the client', WORKSPACE_CHANGED), 'error');
        return { ok: false as const, error: WORKSPACE_CHANGED };
      }
      getState().setWorkspaceRevision(answer.revision);
      getState().setClients([...getState().clients, record]);
      showToast(`Client "${record.name}" added`, 'success');
      return record;
    } catch (error) {
      return failed(error, 'add the client');
    }
  }

  async function updateClient(clientId: string, changes: Partial<ClientRecord>): Promise<CommandAnswer> {
    const scope = workspaceScope();
    if (!scope.workspaceId) return { ok: false, error: WORKSPACE_IDENTITY_UNAVAILABLE };
    const old = getState().clients.find((client) => client.id === clientId) as ClientRecord | undefined;
    if (!old) {
      showToast(unableTo('update the client', 'It no longer exists.'), 'error');
      return { ok: false, error: 'Client not found' };
    }
    const record = { ...old, ...changes, id: clientId } as ClientRecord;
    try {
      const answer = await clientsBilling.saveClient(scope, record, true);
      if (getState().workspaceId !== scope.workspaceId) {
        showToast(unableTo('update the client', WORKSPACE_CHANGED), 'error');
        return { ok: false, error: WORKSPACE_CHANGED };
      }
      // The update raised the workspace scope; without this the next workspace write conflicts.
      getState().setWorkspaceRevision(answer.revision);
      getState().setClients(getState().clients.map((client) => (client.id === clientId ? record : client)));
      applyClientChange(answer.data, clientId, answer.data?.clientName ?? record.name);
      showToast('Client updated', 'success');
      return { ok: true };
    } catch (error) {
      return failed(error, 'update the client');
    }
  }

  async function deleteClient(clientId: string): Promise<CommandAnswer> {
    const scope = workspaceScope();
    if (!scope.workspaceId) return { ok: false, error: WORKSPACE_IDENTITY_UNAVAILABLE };
    try {
      const answer = await clientsBilling.deleteClient(scope, clientId);
      if (getState().workspaceId !== scope.workspaceId) return { ok: false, error: WORKSPACE_CHANGED };
      getState().setWorkspaceRevision(answer.revision);
      getState().setClients(getState().clients.filter((client) => client.id !== clientId));
      applyClientChange(answer.data, clientId, null);
      showToast('Client deleted', 'success');
      return { ok: true };
    } catch (error) {
      return failed(error, 'delete the client');
    }
  }

  async function reloadMatterLink(matterId: string, workspaceId: string | null) {
    try {
      const answer = await matters.get(matterId);
      if (getState().workspaceId !== workspaceId || !answer.data) return;
      const fresh = normalizeMatter(answer.data as Record<string, unknown>);
      getState().setMatters((list) =>
        list.map((matter) =>
          matter.id === matterId
            ? { ...matter, clientId: fresh.clientId, clientName: fresh.clientName, client: fresh.clientName }
            : matter,
        ),
      );
      getState().setMatterRevision(matterId, fresh.revision);
    } catch (error) {
      console.error('Failed to reload matter client link', error);
    }
  }

  async function linkClientToMatter(matterId: string, clientId?: string | null): Promise<CommandAnswer> {
    const matter = getState().matters.find((entry) => entry.id === matterId) as MatterRecord | undefined;
    if (!matter) {
      showToast(unableTo('link the matter', 'It no longer exists.'), 'error');
      return { ok: false, error: 'Matter not found' };
    }
    const workspaceId = getState().workspaceId;
    try {
      const answer = await clientsBilling.linkClient(
        { matterId, matterRevision: matter.revision ?? 0 },
        clientId || null,
      );
      if (getState().workspaceId !== workspaceId) return { ok: false, error: WORKSPACE_CHANGED };
      const name = clientId ? text(getState().clients.find((client) => client.id === clientId)?.name) : '';
      getState().setMatters((list) =>
        list.map((entry) =>
          entry.id === matterId ? { ...entry, clientId: clientId || '', clientName: name, client: name } : entry,
        ),
      );
      getState().setMatterRevision(matterId, answer.revision);
      showToast('Matter linked to client', 'success');
      return { ok: true };
    } catch (error) {
      if (isRevisionConflict(error)) await reloadMatterLink(matterId, workspaceId);
      showToast(unableTo('link the matter to the client', error), 'error');
      return { ok: false, error: message(error) };
    }
  }

  return {
    loadClients,
    addClient,
    updateClient,
    deleteClient,
    linkClientToMatter,
    cancel() {
      loadGeneration += 1;
    },
  };
}
