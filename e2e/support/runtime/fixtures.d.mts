import type { Keyring, StandinKey } from './keys.mjs';

// Messages are plain JSON objects; tests reach into them freely.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Message = Record<string, any>;
type Hook = (value: Message, index?: number) => Message | void;

export const DIMENSIONS: readonly string[];
export const COMPONENT_TYPES: readonly string[];
export function clone<T>(value: T): T;
export function mutate(message: Message, change: (copy: Message) => Message | void): Message;
export function canonicalJson(value: unknown): string;
export function pageDigest(value: unknown): string;
export function bytesDigest(bytes: Uint8Array | string): string;

export interface Fixtures {
  keyring: Keyring;
  keys: Keyring['keys'];
  at(offsetMs?: number): string;
  label(text: string): string;
  seal(
    receipt: Message,
    options?: { key?: StandinKey; signer?: string[]; payloadExcluded?: string[]; digestField?: string },
  ): Message;
  negotiationRequest(options?: Message): Message;
  negotiationResult(request: Message, options?: Message): Message;
  egressGateInput(options?: Message): Message;
  egressDecision(input: Message, options?: Message): Message;
  progressEvent(options: Message): Message;
  progressPage(options: Message): Message;
  reconciliation(options: Message): Message;
  span(index: number, options?: Message): Message;
  spanReference(span: Message): Message;
  priorResultReference(index: number, who: Message): Message;
  matterSelection(options?: Message): Message;
  matterAuthorizationReceipt(selection: Message, options?: Message): Message;
  matterTask(options?: Message): Message;
  matterDelivery(
    task: Message,
    options?: {
      key?: StandinKey;
      runId?: string;
      itemsPerComponent?: number;
      textLength?: number;
      hooks?: Record<string, Hook>;
      quotes?: Record<string, string>;
      descriptorExpiresAt?: string;
      componentKey?: (index: number) => StandinKey | undefined;
    },
  ): Message;
  sealArtifact(artifact: Message, key: StandinKey): Message;
  draftingSelection(options?: Message): Message;
  draftingAuthorizationReceipt(selection: Message, options?: Message): Message;
  draftingTask(options?: Message): Message;
  draftingResult(
    task: Message,
    options?: {
      key?: StandinKey;
      runId?: string;
      sections?: number;
      clausesPerSection?: number;
      clauseLength?: number;
      /** Where the one redline inserts, in code points of the base's editable text. */
      redlineOffset?: number;
      /** The span texts by anchor id: one clause per span, quoting it. */
      quotes?: Record<string, string> | null;
      /** The base's editable text: the redline inserts at its end when its digest is the task's. */
      baseEditableText?: string;
      hooks?: Record<string, Hook>;
    },
  ): Message;
  draftingPriorBinding(index: number, who: Message): Message;
  approvalRequest(overrides?: Message): Message;
  approvalReceipt(request: Message, options?: Message): Message;
  checkedMessages(): {
    milestone3: Record<string, Message>;
    milestone7: Record<string, Message>;
    milestone8: Record<string, Message>;
  };
}
export function createFixtures(options?: { keyring?: Keyring; now?: () => number }): Fixtures;
