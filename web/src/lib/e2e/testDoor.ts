// The end-to-end test door, window.__PELMIRAN_E2E__: present only in the page built for
// pelmiran-e2e, frozen, and read-only. Each area exposes a named reader; the door answers plain
// copies of what the readers return; the matter store and commands are live, and `runtime`
// holds functions of the run protocol that tests call in the page (they answer promises). In
// every other build the calls below do nothing and the bundler drops them.
import { createControlledDraftingTestDoor, type ControlledDraftingTestDoor } from './controlledDraftingDoor';
import { createCopilotTestDoor, type CopilotTestDoor } from './copilotDoor';
import { createRuntimeTestDoor, type RuntimeTestDoor } from './runtimeDoor';

type Reader = () => unknown;

const readers = new Map<string, Reader>();

export interface PelmiranTestDoor {
  /** A copy of what the named reader answers now, or undefined. */
  read(name: string): unknown;
  /** The names that have a reader. */
  names(): string[];
  /** The sign-in state: {status, localMode}. */
  auth(): unknown;
  /** The workspace state: {isDesktopMode, workspacePath, fileCount, isScanning, error, ...}. */
  workspace(): unknown;
  /** The matter store of the open workspace (null state before one is open). */
  store: { getState(): unknown; subscribe(listener: (state: unknown) => void): () => void };
  /** The matter commands of the open workspace, or null. */
  readonly commands: unknown;
  /** check, pageDigest, client(options?), settings(), coordinator(path?, options?), verifier(trust). */
  runtime: RuntimeTestDoor;
  /** The shell's draft state: {matterId, content, title, revision, metadata}, or null. */
  draft: { getState(): unknown };
  /**
   * Adds a citation to the active matter through the matter commands, as the matter views do;
   * answers a plain copy of the command's answer ({ok: false, error} without an open workspace).
   */
  addCitation(input: Record<string, unknown>): Promise<unknown>;
  /** runFallback({text, mode, excerpts, history}): the Copilot's fallback run on a scratch conversation. */
  copilot: CopilotTestDoor;
  /**
   * While on, every native read of the palette's searches fails (its spans, drafts, notes and
   * conversations), so a test can reach the state no user action can bring about.
   */
  failPaletteReads(on: boolean): void;
  /** checkResult(task, result), assertResult(task, result), artefacts(): the open workspace's artefact client. */
  controlledDrafting: ControlledDraftingTestDoor;
}

interface LiveStore {
  getState(): unknown;
  subscribe(listener: (state: unknown) => void): () => void;
}

// The matter store and its commands are live objects, not copies: the tests drive writes
// through them as a view would.
const live: { store?: LiveStore; commands?: unknown } = {};

let paletteReadsFailing = false;

/** True while the door's switch makes the palette's reads fail; always false outside pelmiran-e2e. */
export function paletteReadsFail(): boolean {
  return __PELMIRAN_E2E_BUILD__ && paletteReadsFailing;
}

/** Hands the open workspace's matter store and commands to the door; answers the removal. */
export function exposeMatterStoreToTestDoor(store: LiveStore, commands: unknown): () => void {
  if (!__PELMIRAN_E2E_BUILD__) return () => undefined;
  live.store = store;
  live.commands = commands;
  return () => {
    if (live.store !== store) return;
    live.store = undefined;
    live.commands = undefined;
  };
}

declare global {
  interface Window {
    __PELMIRAN_E2E__?: PelmiranTestDoor;
  }
}

/** Registers `reader` under `name`; answers the function that removes it again. */
export function exposeToTestDoor(name: string, reader: Reader): () => void {
  if (!__PELMIRAN_E2E_BUILD__) return () => undefined;
  readers.set(name, reader);
  return () => {
    if (readers.get(name) === reader) readers.delete(name);
  };
}

/**
 * Hands the host a note for its log, where a test reads it when no WebDriver session can ask
 * the page (the session ends with the page's web process). Automation mode only.
 */
export function noteToTestHost(note: Record<string, unknown>): void {
  if (!__PELMIRAN_E2E_BUILD__) return;
  const handlers = (window as { webkit?: { messageHandlers?: Record<string, { postMessage(text: string): unknown }> } })
    .webkit?.messageHandlers;
  try {
    void handlers?.pelmiran_test?.postMessage(JSON.stringify({ action: 'note', note }));
  } catch {
    // not in automation mode
  }
}

function plainCopy(value: unknown): unknown {
  if (value === undefined) return undefined;
  return JSON.parse(JSON.stringify(value)) as unknown;
}

export function installTestDoor(target: Window = window) {
  if (!__PELMIRAN_E2E_BUILD__ || target.__PELMIRAN_E2E__) return;
  const read = (name: string) => {
    const reader = readers.get(name);
    return reader ? plainCopy(reader()) : undefined;
  };
  const openWorkspacePath = () => {
    const workspace = read('workspace') as { workspacePath?: unknown } | undefined;
    return typeof workspace?.workspacePath === 'string' && workspace.workspacePath !== ''
      ? workspace.workspacePath
      : null;
  };
  const door: PelmiranTestDoor = Object.freeze({
    read,
    names: () => [...readers.keys()],
    auth: () => read('auth'),
    workspace: () => read('workspace'),
    store: Object.freeze({
      getState: () => live.store?.getState() ?? null,
      subscribe: (listener: (state: unknown) => void) => live.store?.subscribe(listener) ?? (() => undefined),
    }),
    get commands() {
      return live.commands ?? null;
    },
    runtime: createRuntimeTestDoor(openWorkspacePath),
    draft: Object.freeze({ getState: () => read('draft') ?? null }),
    addCitation: async (input: Record<string, unknown>) => {
      const commands = live.commands as { addCitation?: (input: unknown) => Promise<unknown> } | undefined;
      if (typeof commands?.addCitation !== 'function') return { ok: false, error: 'No open workspace' };
      return plainCopy(await commands.addCitation(plainCopy(input)));
    },
    copilot: createCopilotTestDoor(() => {
      const state = live.store?.getState() as { activeMatterId?: unknown } | undefined;
      return typeof state?.activeMatterId === 'string' && state.activeMatterId !== '' ? state.activeMatterId : null;
    }),
    failPaletteReads: (on: boolean) => {
      paletteReadsFailing = on === true;
    },
    controlledDrafting: createControlledDraftingTestDoor(openWorkspacePath),
  });
  Object.defineProperty(target, '__PELMIRAN_E2E__', {
    value: door,
    writable: false,
    configurable: false,
    enumerable: false,
  });
}
