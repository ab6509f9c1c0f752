// A stand-in Copilot service for the end-to-end test door: one conversation of the given matter
// whose answer is a Research proposal with its task preparation (what the legal-query client
// never yields), so the real shell's artifact centre and its preparation form can be reached.
// It records each call it answers; the door reads them back. Reached only through the door.

type Json = Record<string, unknown>;

export interface StandinCall {
  method: string;
  matterId: string;
  args: unknown[];
}

export const STANDIN_QUESTION = 'Is anticipatory bail barred for the offence named in the FIR?';

function conversationFor(matterId: string): Json {
  const id = 'e2e-standin-research';
  const at = new Date().toISOString();
  return {
    id,
    matterId,
    title: 'Anticipatory bail research',
    status: 'completed',
    stage: 'Proposal ready',
    createdAt: at,
    updatedAt: at,
    canCancel: false,
    turns: [
      { id: `${id}:user:1`, role: 'user', content: STANDIN_QUESTION },
      {
        id: `${id}:copilot:1`,
        role: 'copilot',
        content:
          'I prepared a **Research** task for this question. Confirm its inputs in the artifact centre before anything runs.',
      },
    ],
    proposal: {
      id: 'proposal-e2e-research',
      intent: 'research',
      objective: STANDIN_QUESTION,
      sourceScope: `${matterId}/statutes`,
    },
    taskPreparation: { intent: 'research' },
  };
}

export function createStandinCopilotService(calls: StandinCall[]) {
  const record = (method: string, matterId: string, args: unknown[]) =>
    calls.push({ method, matterId, args: JSON.parse(JSON.stringify(args ?? [])) as unknown[] });
  return {
    async list(matterId: string) {
      record('list', matterId, []);
      return [conversationFor(matterId)];
    },
    async listContextDocuments() {
      return [];
    },
    async listMatterIntelligenceBundles() {
      return [];
    },
    async listAcknowledgedResearch() {
      return [];
    },
    async executeIntent(matterId: string, _principal: unknown, ...rest: unknown[]) {
      record('executeIntent', matterId, rest);
      return conversationFor(matterId);
    },
  };
}

/**
 * A stand-in whose list holds a short conversation (shown first) and one of `turns` turns, so a
 * benchmark can time the panel opening the long one from the history.
 */
export function createLongConversationService(turns: number) {
  const at = new Date().toISOString();
  const conversation = (matterId: string, id: string, title: string, count: number) => ({
    id,
    matterId,
    title,
    status: 'completed',
    stage: 'Completed',
    createdAt: at,
    updatedAt: at,
    canCancel: false,
    turns: Array.from({ length: count }, (_, index) => ({
      id: `${id}:${index}`,
      role: index % 2 === 0 ? 'user' : 'copilot',
      content:
        index % 2 === 0
          ? `Question ${index / 2 + 1}: what does the remand order of 3 March say about custody?`
          : `Answer ${(index + 1) / 2}: the order records **custody** until the next date, with reasons under s. 187 BNSS.\n\n- first ground\n- second ground`,
    })),
  });
  return {
    async list(matterId: string) {
      return [
        conversation(matterId, 'e2e-short', 'Short conversation', 2),
        conversation(matterId, 'e2e-long', 'Long conversation', turns),
      ];
    },
    async listContextDocuments() {
      return [];
    },
    async listMatterIntelligenceBundles() {
      return [];
    },
  };
}
