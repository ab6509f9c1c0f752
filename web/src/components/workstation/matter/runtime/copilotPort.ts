// The Copilot port: the methods the Copilot service has, each guarded with the active matter and
// the signed-in principal, and each answer checked against the matter.
import { checkProjection, guardMatter, type ActiveMatterSource } from './guard';

export const COPILOT_METHODS = Object.freeze([
  'list',
  'start',
  'submit',
  'cancel',
  'pause',
  'resume',
  'retry',
  'advance',
  'setContext',
  'deleteConversation',
  'deleteAllHistory',
  'acceptProposal',
  'prepareIntent',
  'acceptIntent',
  'executeIntent',
  'declineProposal',
  'verifyCitations',
  'listContextDocuments',
  'listMatterIntelligenceBundles',
  'listAcknowledgedResearch',
] as const);

type Method = (matterId: string, principal: string | null | undefined, ...rest: unknown[]) => unknown;
export type CopilotPort = Partial<
  Record<(typeof COPILOT_METHODS)[number], (...args: Parameters<Method>) => Promise<unknown>>
> & {
  subscribe?: (...args: Parameters<Method>) => AsyncIterable<unknown>;
};

export interface CopilotPortOptions {
  activeMatterId: ActiveMatterSource;
  /** The signed-in user's identifier; null while nobody is signed in (no principal is tested). */
  principalId: string | null;
}

export function createCopilotPort(service: unknown, options: CopilotPortOptions): CopilotPort | null {
  if (!service || typeof service !== 'object') return null;
  const source = service as Record<string, unknown>;
  const guard = (matterId: unknown, given: unknown) =>
    guardMatter(options.activeMatterId, matterId, { known: options.principalId, given });
  const port: Record<string, unknown> = {};
  for (const name of COPILOT_METHODS) {
    const method = source[name];
    if (typeof method !== 'function') continue;
    port[name] = async (matterId: string, principal: string | null | undefined, ...rest: unknown[]) => {
      guard(matterId, principal);
      return checkProjection(await (method as Method).call(service, matterId, principal, ...rest), matterId);
    };
  }
  const subscribe = source.subscribe;
  if (typeof subscribe === 'function') {
    // Each streamed item is checked as it arrives.
    port.subscribe = async function* (matterId: string, principal: string | null | undefined, ...rest: unknown[]) {
      guard(matterId, principal);
      const stream = (subscribe as Method).call(service, matterId, principal, ...rest) as AsyncIterable<unknown>;
      for await (const item of stream) yield checkProjection(item, matterId);
    };
  }
  return Object.freeze(port) as CopilotPort;
}
