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
        content: 'I prepared a **Research** task for this question. Confirm its inputs in the artifact centre before anything runs.',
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
