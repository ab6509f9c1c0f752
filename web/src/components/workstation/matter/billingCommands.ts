// Billing entries and invoices: optimistic with undo, like the timeline.

import type { BillingEntryInput, CommandResult, InvoiceInput } from '../../../lib/repository';
import { activeTarget, fail, given, replaceById, restoreAt, text, type Answer, type Item } from './commandKit';
import { addDays, workspaceDay } from '../../../lib/dates';
import { newIdentifier } from '../../../lib/identifiers';
import type { MatterSession } from './session';

function amount(value: unknown): number {
  if (value === undefined || value === null || value === '') return 0;
  const number = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(number) ? number : 0;
}

/**
 * A new billing entry from its input; camel-case and snake-case names are both accepted. Without a
 * date it is dated today on the workspace's calendar.
 */
export function buildBillingEntry(input: Item, now = Date.now()): BillingEntryInput {
  const quantity = amount(input.quantity);
  const rate = amount(input.rate);
  const total = given(input.totalAmount, input.total_amount);
  return {
    ...input,
    id: text(input.id) || newIdentifier('bill'),
    description: text(input.description) || 'Billable item',
    entryType: text(given(input.entryType, input.entry_type)) || 'Time',
    quantity,
    rate,
    totalAmount: total === undefined ? quantity * rate : amount(total),
    entryDate: text(given(input.entryDate, input.entry_date)) || workspaceDay(now),
    status: text(input.status) || 'Unbilled',
  };
}

/**
 * A new invoice. Its number is normally sent as its series ("INV/2026-27/"), and the workspace
 * gives the serial; without one it stays the readable "INV-" and the time.
 */
export function buildInvoice(input: Item, now = Date.now()): InvoiceInput {
  return {
    ...input,
    id: text(input.id) || newIdentifier('inv'),
    invoiceNumber: text(given(input.invoiceNumber, input.invoice_number)) || `INV-${now}`,
    issueDate: text(given(input.issueDate, input.issue_date)) || workspaceDay(now),
    dueDate: text(given(input.dueDate, input.due_date)) || addDays(workspaceDay(now), 30),
    taxRate: amount(given(input.taxRate, input.tax_rate)),
    discount: amount(input.discount),
    totalBilled: amount(given(input.totalBilled, input.total_billed)),
    status: text(input.status) || 'Draft',
  };
}

type Slice = 'billingEntries' | 'invoices';

interface BillingStep {
  operation: string;
  slice: Slice;
  change: (list: Item[]) => Item[];
  undo: (list: Item[]) => Item[];
  send: () => Promise<CommandResult>;
  /** What the answer adds to the optimistic change, such as the number the workspace gave. */
  settle?: (result: CommandResult) => void;
  toast?: string;
}

export function createBillingCommands(session: MatterSession) {
  const { clientsBilling } = session.services;

  async function optimistic<T>(
    build: (target: NonNullable<ReturnType<typeof activeTarget>>) => BillingStep | Answer,
    success: T,
  ): Promise<T | { ok: false; error: string }> {
    const target = activeTarget(session);
    if (!target) return { ok: false, error: 'Select a matter first' };
    const step = build(target);
    if ('ok' in step) return step as { ok: false; error: string };
    const set = step.slice === 'billingEntries' ? session.state.setBillingEntries : session.state.setInvoices;
    set(step.change, target.key);
    if (session.persisting) {
      const workspaceId = session.state.workspaceId;
      try {
        const result = await step.send();
        if (session.state.workspaceId !== workspaceId) return { ok: false, error: 'Workspace changed' };
        session.raiseMatterRevision(target.matter.id, result.revision);
        step.settle?.(result);
      } catch (error) {
        const conflict = session.services.isRevisionConflict(error);
        if (conflict) {
          if (session.activeMatter()?.id === target.matter.id) await session.loadBilling();
        } else {
          set(step.undo, target.key);
        }
        const report = session.reporter.report(
          {
            code: conflict ? 'BILLING_REVISION_CONFLICT' : 'BILLING_COMMAND_FAILED',
            operation: step.operation,
            userMessage: fail(error).error,
            context: { matterId: target.matter.id },
          },
          error,
        );
        return { ok: false, error: report.userMessage };
      }
    }
    if (step.toast) session.showToast(step.toast, 'success');
    return success;
  }

  const findIn = (slice: Slice, id: string) => {
    const list = session.state[slice];
    const index = list.findIndex((item) => item.id === id);
    return index < 0 ? null : { index, entry: list[index] };
  };

  return {
    addBillingEntry(input: Item) {
      const entry = buildBillingEntry(input);
      return optimistic(
        ({ scope }) => ({
          operation: 'billing.addEntry',
          slice: 'billingEntries',
          change: (list) => [entry, ...list],
          undo: (list) => list.filter((item) => item !== entry && item.id !== entry.id),
          send: () => clientsBilling.createBillingEntry(scope, entry),
          toast: 'Billing entry logged',
        }),
        entry,
      );
    },

    removeBillingEntry(id: string) {
      return optimistic<Answer>(
        ({ scope }) => {
          const found = findIn('billingEntries', id);
          if (!found) return { ok: false, error: 'Billing entry not found' };
          return {
            operation: 'billing.removeEntry',
            slice: 'billingEntries',
            change: (list) => list.filter((item) => item.id !== id),
            undo: (list) => restoreAt(list, found.entry, found.index),
            send: () => clientsBilling.removeBillingEntry(scope, id),
            toast: 'Billing entry removed',
          };
        },
        { ok: true },
      );
    },

    updateBillingStatus(id: string, status: string) {
      return optimistic<Answer>(
        ({ scope }) => {
          const found = findIn('billingEntries', id);
          if (!found) return { ok: false, error: 'Billing entry not found' };
          const changed = { ...found.entry, status };
          return {
            operation: 'billing.updateStatus',
            slice: 'billingEntries',
            change: (list) => replaceById(list, id, changed),
            undo: (list) => replaceById(list, id, found.entry),
            send: () => clientsBilling.setBillingStatus(scope, id, status),
          };
        },
        { ok: true },
      );
    },

    updateBillingEntryDate(id: string, entryDate: string) {
      return optimistic<Answer>(
        ({ scope }) => {
          const found = findIn('billingEntries', id);
          if (!found) return { ok: false, error: 'Billing entry not found' };
          const changed = { ...found.entry, entryDate };
          return {
            operation: 'billing.updateEntryDate',
            slice: 'billingEntries',
            change: (list) => replaceById(list, id, changed),
            undo: (list) => replaceById(list, id, found.entry),
            send: () => clientsBilling.setBillingEntryDate(scope, id, entryDate),
          };
        },
        { ok: true },
      );
    },

    addInvoice(input: Item) {
      const invoice = buildInvoice(input);
      return optimistic(
        ({ scope, key }) => ({
          operation: 'billing.addInvoice',
          slice: 'invoices',
          change: (list) => [invoice, ...list],
          undo: (list) => list.filter((item) => item !== invoice && item.id !== invoice.id),
          send: () => clientsBilling.createInvoice(scope, invoice),
          settle: (result) => {
            const data = result.data as { invoiceNumber?: unknown } | null | undefined;
            if (typeof data?.invoiceNumber !== 'string' || data.invoiceNumber === invoice.invoiceNumber) return;
            invoice.invoiceNumber = data.invoiceNumber;
            const numbered = { ...invoice };
            session.state.setInvoices((list) => replaceById(list, invoice.id, numbered), key);
          },
          // Read after the answer, so it names the number given.
          get toast() {
            return `Invoice ${invoice.invoiceNumber} created`;
          },
        }),
        invoice,
      );
    },

    updateInvoiceStatus(id: string, status: string) {
      return optimistic<Answer>(
        ({ scope }) => {
          const found = findIn('invoices', id);
          if (!found) return { ok: false, error: 'Invoice not found' };
          const changed = { ...found.entry, status };
          return {
            operation: 'billing.updateInvoiceStatus',
            slice: 'invoices',
            change: (list) => replaceById(list, id, changed),
            undo: (list) => replaceById(list, id, found.entry),
            send: () => clientsBilling.setInvoiceStatus(scope, id, status),
          };
        },
        { ok: true },
      );
    },
  };
}
