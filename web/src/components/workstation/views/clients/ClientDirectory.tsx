// The lawyer's clients: a searchable list beside a profile with contact details and linked
// matters, the editor and delete dialogs, a new case already linked to the client, and an
// import from a comma-separated file.
import { useEffect, useMemo, useState } from 'react';

import { useMatterCommands, useMatterProjection, useNotifications } from '../../matter/MatterProvider';
import type { ViewProps } from '../../contracts/viewContract';
import { Button } from '../../ui/Button';
import { clientTaxKey, clientTaxOf, type ClientTax } from '../../../../lib/invoicing';
import {
  ClientEditorDialog,
  DeleteClientDialog,
  EMPTY_CLIENT,
  ImportClientsDialog,
  LinkMatterDialog,
  NewCaseDialog,
  type ClientValues,
} from './ClientDialogs';
import './clients.css';

type Client = Record<string, unknown> & { id?: unknown };
type Matter = Record<string, unknown> & { id: string };

const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** The first letters of the first two words of the name, in capitals. */
export function clientInitials(name: string): string {
  return name
    .split(' ')
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => word[0])
    .join('')
    .toUpperCase();
}

const valuesOf = (client: Client): ClientValues => ({
  name: text(client.name),
  company: text(client.company),
  email: text(client.email),
  phone: text(client.phone),
  address: text(client.address),
});

type Dialog =
  | { kind: 'add' }
  | { kind: 'edit' }
  | { kind: 'delete' }
  | { kind: 'import' }
  | { kind: 'new-case' }
  | { kind: 'link-matter' }
  | null;

export default function ClientDirectory(_props: ViewProps) {
  const clients = useMatterProjection((state) => state.clients) as unknown as (Client | null)[];
  const matters = useMatterProjection((state) => state.matters) as unknown as Matter[];
  const settings = useMatterProjection((state) => state.appSettings);
  const commands = useMatterCommands();
  const { showToast } = useNotifications();
  const [search, setSearch] = useState('');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);

  const present = useMemo(
    () => (clients ?? []).filter((client): client is Client => !!client && typeof client === 'object'),
    [clients],
  );
  const linkedCount = useMemo(() => {
    const counts = new Map<string, number>();
    for (const matter of matters ?? []) {
      const clientId = text(matter.clientId);
      if (clientId) counts.set(clientId, (counts.get(clientId) ?? 0) + 1);
    }
    return counts;
  }, [matters]);
  const shown = useMemo(() => {
    const needle = search.trim().toLowerCase();
    if (!needle) return present;
    return present.filter((client) =>
      [client.name, client.company, client.email].some((value) => text(value).toLowerCase().includes(needle)),
    );
  }, [present, search]);

  // The first client is selected at first, and again whenever the selected one disappears.
  const selected = present.find((client) => client.id === selectedId) ?? null;
  useEffect(() => {
    if (!selected && present.length > 0) setSelectedId(text(present[0].id));
  }, [selected, present]);

  const linked = selected ? (matters ?? []).filter((matter) => text(matter.clientId) === text(selected.id)) : [];
  const selectedTax = selected ? clientTaxOf(settings[clientTaxKey(text(selected.id))]) : null;

  // A client's PAN, GSTIN and whether it is a business are kept beside the client record; an
  // unchanged value is not written again.
  const saveTax = async (clientId: string, tax: ClientTax) => {
    const before = clientTaxOf(settings[clientTaxKey(clientId)]);
    if (before.business === tax.business && before.pan === tax.pan && before.gstin === tax.gstin) return;
    const answer = await commands.saveAppSetting(clientTaxKey(clientId), JSON.stringify(tax));
    if (!answer.ok) showToast(`The client was saved, but their PAN and GSTIN were not: ${answer.error}`, 'error');
  };

  const openMatter = (matter: Matter) => {
    commands.switchMatter(matter.id);
    showToast(`Switched workspace to case: ${text(matter.name) || 'Untitled Matter'}`, 'info');
  };

  const createCase = async (name: string) => {
    if (!selected) return;
    const clientName = text(selected.name);
    const matter = await commands.createMatter(name, {
      clientId: text(selected.id),
      client: clientName,
      type: 'General',
      status: 'Active',
    });
    // Where the new-matter dialog takes over, it creates the linked matter itself.
    if (!matter) return;
    showToast(`Created matter pre-linked to ${clientName || 'Client'}`, 'success');
    commands.switchMatter(matter.id);
  };

  return (
    <div className="ws-clients">
      <aside className="ws-clients__list" aria-label="Client directory">
        <div className="ws-clients__list-header">
          <h2 className="ws-clients__title">Clients</h2>
          <span className="ws-clients__list-actions">
            <Button size="sm" variant="secondary" onClick={() => setDialog({ kind: 'import' })}>
              Import CSV
            </Button>
            <Button size="sm" variant="primary" onClick={() => setDialog({ kind: 'add' })}>
              + New Client
            </Button>
          </span>
        </div>
        <input
          className="qx-input ws-clients__search"
          type="search"
          placeholder="Search clients..."
          aria-label="Search clients"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        {shown.length === 0 ? (
          <p className="ws-clients__none">No clients found.</p>
        ) : (
          <ul className="ws-clients__items" aria-label="Clients">
            {shown.map((client) => {
              const id = text(client.id);
              const name = text(client.name) || 'Unnamed Client';
              const count = linkedCount.get(id) ?? 0;
              return (
                <li key={id}>
                  <button
                    type="button"
                    className={`ws-clients__item${selected?.id === client.id ? ' ws-clients__item--selected' : ''}`}
                    aria-current={selected?.id === client.id ? 'true' : undefined}
                    onClick={() => setSelectedId(id)}
                  >
                    <span className="ws-clients__avatar" aria-hidden="true">
                      {clientInitials(name)}
                    </span>
                    <span className="ws-clients__item-body">
                      <span className="ws-clients__item-name">{name}</span>
                      {text(client.company) && <span className="ws-clients__item-company">{text(client.company)}</span>}
                    </span>
                    {count > 0 && (
                      <span className="qx-badge ws-clients__count" title={`${count} linked matters`}>
                        {count}
                      </span>
                    )}
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </aside>

      <section className="ws-clients__profile" aria-label="Client profile">
        {!selected ? (
          <div className="ws-empty-box ws-clients__empty">
            <span className="ws-clients__eyebrow">Clients</span>
            <h3 className="ws-empty-box__title">No Client Selected</h3>
            <p className="ws-empty-box__text">Create a client card or select one from the directory sidebar.</p>
          </div>
        ) : (
          <div className="qx-card ws-clients__card">
            <header className="ws-clients__card-header">
              <span className="ws-clients__avatar ws-clients__avatar--large" aria-hidden="true">
                {clientInitials(text(selected.name) || 'Unnamed Client')}
              </span>
              <div className="ws-clients__card-title">
                <h3>{text(selected.name) || 'Unnamed Client'}</h3>
                {text(selected.company) && <p>{text(selected.company)}</p>}
              </div>
              <span className="ws-clients__card-actions">
                <Button size="sm" variant="secondary" onClick={() => setDialog({ kind: 'edit' })}>
                  Edit Profile
                </Button>
                <Button size="sm" variant="danger" onClick={() => setDialog({ kind: 'delete' })}>
                  Delete
                </Button>
              </span>
            </header>
            <dl className="ws-clients__details">
              <div>
                <dt>Email Address</dt>
                <dd>
                  {text(selected.email) ? (
                    <a href={`mailto:${text(selected.email)}`}>{text(selected.email)}</a>
                  ) : (
                    'None'
                  )}
                </dd>
              </div>
              <div>
                <dt>Phone Number</dt>
                <dd>
                  {text(selected.phone) ? (
                    <a href={`tel:${text(selected.phone).replace(/\s+/g, '')}`}>{text(selected.phone)}</a>
                  ) : (
                    'None'
                  )}
                </dd>
              </div>
              {text(selected.address) && (
                <div>
                  <dt>Address</dt>
                  <dd className="ws-clients__address">{text(selected.address)}</dd>
                </div>
              )}
              <div>
                <dt>Tax</dt>
                <dd>
                  {[
                    selectedTax?.business ? 'Business' : 'Individual',
                    selectedTax?.pan && `PAN ${selectedTax.pan}`,
                    selectedTax?.gstin && `GSTIN ${selectedTax.gstin}`,
                  ]
                    .filter(Boolean)
                    .join(' · ')}
                </dd>
              </div>
            </dl>
            <div className="ws-clients__matters-header">
              <h4>Linked Cases &amp; Active Matters ({linked.length})</h4>
              <span className="ws-clients__list-actions">
                <Button size="sm" variant="secondary" onClick={() => setDialog({ kind: 'link-matter' })}>
                  Link existing matter
                </Button>
                <Button size="sm" variant="primary" onClick={() => setDialog({ kind: 'new-case' })}>
                  Open New Case
                </Button>
              </span>
            </div>
            {linked.length === 0 ? (
              <p className="ws-clients__none">
                No active case matters linked to this client. Open a new case to link it.
              </p>
            ) : (
              <ul className="ws-clients__matters" aria-label="Linked matters">
                {linked.map((matter) => {
                  const status = text(matter.status);
                  return (
                    <li key={matter.id}>
                      <button type="button" className="ws-clients__matter" onClick={() => openMatter(matter)}>
                        <span>
                          {[
                            text(matter.name) || 'Untitled Matter',
                            text(matter.court) || 'Arbitration Forum',
                            text(matter.type) || text(matter.category) || 'General',
                          ].join(' · ')}
                        </span>
                        <span className={`qx-badge ${status === 'Active' ? 'qx-badge--success' : 'qx-badge--warning'}`}>
                          {status}
                        </span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            )}
          </div>
        )}
      </section>

      {dialog?.kind === 'add' && (
        <ClientEditorDialog
          mode="add"
          initial={EMPTY_CLIENT}
          showToast={showToast}
          onClose={() => setDialog(null)}
          onSave={async (values, tax) => {
            const answer = await commands.addClient(values);
            if (answer && typeof (answer as { id?: unknown }).id === 'string') {
              const id = (answer as { id: string }).id;
              setSelectedId(id);
              await saveTax(id, tax);
            }
          }}
        />
      )}
      {dialog?.kind === 'edit' && selected && (
        <ClientEditorDialog
          mode="edit"
          initial={valuesOf(selected)}
          initialTax={selectedTax ?? undefined}
          showToast={showToast}
          onClose={() => setDialog(null)}
          onSave={async (values, tax) => {
            const answer = await commands.updateClient(text(selected.id), values);
            if (answer.ok) await saveTax(text(selected.id), tax);
          }}
        />
      )}
      {dialog?.kind === 'delete' && selected && (
        <DeleteClientDialog
          name={text(selected.name)}
          showToast={showToast}
          onClose={() => setDialog(null)}
          onConfirm={async () => {
            await commands.deleteClient(text(selected.id));
          }}
        />
      )}
      {dialog?.kind === 'import' && (
        <ImportClientsDialog
          showToast={showToast}
          onClose={() => setDialog(null)}
          onImport={async (client) => {
            const answer = await commands.addClient(client);
            return !!answer && typeof (answer as { id?: unknown }).id === 'string';
          }}
        />
      )}
      {dialog?.kind === 'link-matter' && selected && (
        <LinkMatterDialog
          clientName={text(selected.name)}
          matters={(matters ?? [])
            .filter((matter) => text(matter.clientId) !== text(selected.id))
            .map((matter) => ({ id: matter.id, name: text(matter.name), clientName: text(matter.clientName) }))}
          onClose={() => setDialog(null)}
          onLink={async (matterId) => (await commands.linkClientToMatter(matterId, text(selected.id))).ok}
        />
      )}
      {dialog?.kind === 'new-case' && selected && (
        <NewCaseDialog
          clientName={text(selected.name)}
          onClose={() => setDialog(null)}
          onCreate={(name) => void createCase(name)}
        />
      )}
    </div>
  );
}
