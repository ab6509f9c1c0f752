// Clients of the workspace, their link to matters, and a matter's billing
// entries and invoices.

import { RepositoryClientBase, type MatterScope, type WorkspaceScope } from './base';
import { anyBlank, isFiniteNonNegative, refuse, trimmed } from './checks';
import type { CommandResult, QueryResult } from './transport';

export interface ClientRecord {
  id: string;
  name: string;
  email?: string;
  phone?: string;
  company?: string;
  address?: string;
  [member: string]: unknown;
}

/** The data of a "clientUpdate" or "clientDelete" answer; a deleted client leaves no client id. */
export interface ClientChangeData {
  clientId: string | null;
  clientName: string;
  affectedMatters: { id: string; revision: number }[];
}

export interface BillingEntryInput {
  id: string;
  description: string;
  entryType: string;
  quantity: number;
  rate: number;
  totalAmount: number;
  entryDate: string;
  status: string;
  [member: string]: unknown;
}

export interface InvoiceInput {
  id: string;
  invoiceNumber: string;
  issueDate: string;
  dueDate: string;
  taxRate: number;
  discount: number;
  totalBilled: number;
  status: string;
  [member: string]: unknown;
}

const AMOUNTS_MESSAGE = 'Amounts must be finite and non-negative';

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export class ClientsBillingClient extends RepositoryClientBase {
  async listClients(): Promise<QueryResult<ClientRecord>> {
    return this.query<ClientRecord>('clientList');
  }

  async listBilling(matterId: string): Promise<QueryResult> {
    return this.query('billingEntryList', { matterId });
  }

  async listInvoices(matterId: string): Promise<QueryResult> {
    return this.query('invoiceList', { matterId });
  }

  async saveClient(
    scope: WorkspaceScope,
    client: ClientRecord,
    update = false,
  ): Promise<CommandResult<ClientChangeData | null>> {
    if (anyBlank(client.id, client.name)) refuse('Client id and name are required');
    return this.inWorkspace(update ? 'clientUpdate' : 'clientCreate', scope, {
      id: client.id,
      name: trimmed(client.name),
      email: text(client.email),
      phone: text(client.phone),
      company: text(client.company),
      address: text(client.address),
    });
  }

  async deleteClient(scope: WorkspaceScope, clientId: string): Promise<CommandResult<ClientChangeData | null>> {
    return this.inWorkspace('clientDelete', scope, { id: clientId });
  }

  /** A null client unlinks the matter. */
  async linkClient(scope: MatterScope, clientId: string | null): Promise<CommandResult> {
    return this.inMatter('clientLinkMatter', scope, { matterId: scope.matterId, clientId });
  }

  async createBillingEntry(scope: MatterScope, entry: BillingEntryInput): Promise<CommandResult> {
    if (anyBlank(entry.id, entry.description, entry.entryDate)) {
      refuse('Billing entry id, description, and date are required');
    }
    if (![entry.quantity, entry.rate, entry.totalAmount].every(isFiniteNonNegative)) refuse(AMOUNTS_MESSAGE);
    return this.inMatter('billingEntryCreate', scope, {
      matterId: scope.matterId,
      id: entry.id,
      description: entry.description,
      entryType: entry.entryType,
      quantity: entry.quantity,
      rate: entry.rate,
      totalAmount: entry.totalAmount,
      entryDate: entry.entryDate,
      status: entry.status,
    });
  }

  async removeBillingEntry(scope: MatterScope, entryId: string): Promise<CommandResult> {
    return this.inMatter('billingEntryRemove', scope, { id: entryId, matterId: scope.matterId });
  }

  async setBillingStatus(scope: MatterScope, entryId: string, status: string): Promise<CommandResult> {
    return this.inMatter('billingEntrySetStatus', scope, { id: entryId, matterId: scope.matterId, status });
  }

  async setBillingEntryDate(scope: MatterScope, entryId: string, entryDate: string): Promise<CommandResult> {
    return this.inMatter('billingEntrySetDate', scope, { id: entryId, matterId: scope.matterId, entryDate });
  }

  async createInvoice(scope: MatterScope, invoice: InvoiceInput): Promise<CommandResult> {
    if (anyBlank(invoice.id, invoice.invoiceNumber, invoice.issueDate, invoice.dueDate)) {
      refuse('Invoice identity and dates are required');
    }
    if (![invoice.taxRate, invoice.discount, invoice.totalBilled].every(isFiniteNonNegative)) {
      refuse(AMOUNTS_MESSAGE);
    }
    return this.inMatter('invoiceCreate', scope, {
      matterId: scope.matterId,
      id: invoice.id,
      invoiceNumber: invoice.invoiceNumber,
      issueDate: invoice.issueDate,
      dueDate: invoice.dueDate,
      taxRate: invoice.taxRate,
      discount: invoice.discount,
      totalBilled: invoice.totalBilled,
      status: invoice.status,
    });
  }

  async removeInvoice(scope: MatterScope, invoiceId: string): Promise<CommandResult> {
    return this.inMatter('invoiceRemove', scope, { id: invoiceId, matterId: scope.matterId });
  }

  async setInvoiceStatus(scope: MatterScope, invoiceId: string, status: string): Promise<CommandResult> {
    return this.inMatter('invoiceSetStatus', scope, { id: invoiceId, matterId: scope.matterId, status });
  }
}
