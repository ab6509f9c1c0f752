import { afterEach, describe, expect, it } from 'vitest';

import { LegalQueryClient } from './copilot/legalQueryClient';
import {
  LEGACY_AUDIT_KEY,
  LEGACY_RECENT_SEARCHES_KEY,
  MATTER_NOT_FOUND,
  hostConversationStore,
  memoryConversationStore,
  memoryRecentSearchStore,
  moveLegacyConversations,
  moveLegacyRecentsAndAudit,
  type AuditStore,
  type ConversationStore,
  type StoredConversation,
} from './pageMemory';
import { installHost, removeHost } from '../test/host';

const conversation = (id: string, question: string): StoredConversation => ({
  id,
  title: `About ${question}`,
  updatedAt: '2026-12-01T10:00:00.000Z',
  status: 'completed',
  stage: 'Completed',
  turns: [
    { id: `${id}:user:1`, role: 'user', content: question },
    { id: `${id}:copilot:1`, role: 'copilot', content: `Answer to ${question}` },
  ],
  draftContext: { documentVersionIds: ['v1'], binding: 'v1', excerpts: [{ id: 'v1', text: 'Excerpt text' }] },
});

afterEach(() => {
  removeHost();
  window.localStorage.clear();
});

describe('the workspace conversation store', () => {
  it('sends the host its own form and reads it back as the page wrote it', async () => {
    const kept = new Map<string, unknown>();
    const host = installHost((command, args) => {
      if (command === 'save_copilot_conversation') {
        const record = args.conversation as { id: string };
        kept.set(record.id, record);
        return { saved_at: '2026-12-01 10:00:01' };
      }
      if (command === 'list_copilot_conversations') return [...kept.values()];
      return null;
    });
    const store = hostConversationStore('/cases/a');
    const { draftContext: _excerpts, ...plain } = conversation('c1', 'bail');
    await store.save('m1', plain as StoredConversation);
    expect(host.invoke).toHaveBeenCalledWith('save_copilot_conversation', {
      workspacePath: '/cases/a',
      matterId: 'm1',
      conversation: {
        id: 'c1',
        title: 'About bail',
        updated_at: '2026-12-01T10:00:00.000Z',
        state: { status: 'completed', stage: 'Completed' },
        turns: plain.turns,
      },
    });
    expect(await store.load('m1')).toEqual([plain]);

    await store.remove('m1', 'c1');
    await store.remove('m1');
    expect(host.invoke).toHaveBeenCalledWith('delete_copilot_conversations', {
      workspacePath: '/cases/a',
      matterId: 'm1',
      conversationId: 'c1',
    });
    expect(host.invoke).toHaveBeenLastCalledWith('delete_copilot_conversations', {
      workspacePath: '/cases/a',
      matterId: 'm1',
    });
  });
});

describe('the move from the page storage of an older version', () => {
  it('copies every matter history of the scope into the workspace, then removes its keys', async () => {
    const storage = window.localStorage;
    storage.setItem(
      'veyrun_copilot_history_m1.scope-a',
      JSON.stringify([conversation('c2', 'newer'), conversation('c1', 'older')]),
    );
    storage.setItem('veyrun_copilot_history_gone.scope-a', JSON.stringify([conversation('c3', 'deleted matter')]));
    storage.setItem('veyrun_copilot_history_busy.scope-a', JSON.stringify([conversation('c4', 'later')]));
    storage.setItem('veyrun_copilot_history_m1.scope-b', JSON.stringify([conversation('c5', 'another scope')]));
    storage.setItem('pelmiran_theme', 'dark');

    const inner = memoryConversationStore();
    const store: ConversationStore = {
      ...inner,
      async save(matterId, c) {
        if (matterId === 'gone') throw MATTER_NOT_FOUND;
        if (matterId === 'busy') throw new Error('Database lock error');
        await inner.save(matterId, c);
      },
    };
    await moveLegacyConversations(storage, 'scope-a', store);

    // The history opens in the new version as it was, newest first, without excerpt text.
    const client = new LegalQueryClient({ endpoint: '', store: inner });
    const list = await client.list('m1', 'p');
    expect(list.map((c) => [c.id, c.turns[0].content])).toEqual([
      ['c2', 'newer'],
      ['c1', 'older'],
    ]);
    expect(JSON.stringify(await inner.load('m1'))).not.toContain('Excerpt text');

    // Moved or belonging to a deleted matter: gone. Not written yet, or another scope's: kept.
    expect(storage.getItem('veyrun_copilot_history_m1.scope-a')).toBeNull();
    expect(storage.getItem('veyrun_copilot_history_gone.scope-a')).toBeNull();
    expect(storage.getItem('veyrun_copilot_history_busy.scope-a')).not.toBeNull();
    expect(storage.getItem('veyrun_copilot_history_m1.scope-b')).not.toBeNull();
    expect(storage.getItem('pelmiran_theme')).toBe('dark');
  });

  it('moves the recent searches and the audit trail, and keeps them when the write fails', async () => {
    const storage = window.localStorage;
    storage.setItem(LEGACY_RECENT_SEARCHES_KEY, JSON.stringify(['old bail', 'writ']));
    storage.setItem(LEGACY_AUDIT_KEY, JSON.stringify([{ code: 'a1' }, { code: 'a2' }]));
    const recents = memoryRecentSearchStore();
    await recents.save(['new query', 'writ']);
    const appended: unknown[] = [];
    let auditFails = true;
    const audit: AuditStore = {
      async append(entries) {
        if (auditFails) throw new Error('Database lock error');
        appended.push(...entries);
      },
      async list() {
        return [];
      },
    };
    await moveLegacyRecentsAndAudit(storage, recents, audit, 5);
    expect(await recents.load()).toEqual(['new query', 'writ', 'old bail']);
    expect(storage.getItem(LEGACY_RECENT_SEARCHES_KEY)).toBeNull();
    expect(storage.getItem(LEGACY_AUDIT_KEY)).not.toBeNull();

    auditFails = false;
    await moveLegacyRecentsAndAudit(storage, recents, audit, 5);
    expect(appended).toEqual([{ code: 'a1' }, { code: 'a2' }]);
    expect(storage.getItem(LEGACY_AUDIT_KEY)).toBeNull();
  });
});
