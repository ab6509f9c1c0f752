// The draft the drafting view edits, held by the shell for the active matter: its content,
// title, revision (the version last loaded from outside) and metadata. It starts empty for
// every matter and takes the matter's newest saved version once, when the drafts have loaded.
// "Save Draft Pad" runs the pad's own save while the pad is mounted, and otherwise saves this
// state as it stands.
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type MutableRefObject,
  type ReactNode,
} from 'react';

import { sanitizeDraftHtml, storedDraftHtml } from '../../../../lib/drafting/draftHtml';
import { exposeToTestDoor } from '../../../../lib/e2e/testDoor';
import { useActiveMatter, useMatterCommands, useMatterDrafts } from '../../matter/MatterProvider';

export const UNTITLED_DRAFT = 'Untitled Draft';

/** The page events the pad answers; one sent before the pad has mounted waits for it. */
export const PAD_EVENTS = [
  'veyrun-open-draft-version',
  'veyrun-trigger-draft-export',
  'veyrun-focus-draft-editor',
] as const;
const HELD_EVENTS = 8;
// A request older than this was not waiting for the pad that mounts now.
const HELD_EVENT_MS = 5000;

type Item = Record<string, unknown>;

export interface DraftStateValue {
  matterId: string | null;
  content: string;
  title: string;
  /** The identifier of the version last loaded into the state from outside, or null. */
  revision: string | null;
  metadata: Item;
}

export interface DraftState extends DraftStateValue {
  setContent: (content: string) => void;
  setTitle: (title: string) => void;
  /** Merges changes into the metadata. */
  mergeMetadata: (changes: Item) => void;
  /** Replaces content, title and metadata from outside (a generated draft), with a new revision. */
  load: (draft: { content: string; title?: string; metadata?: Item; revision?: string | null }) => void;
  setRevision: (revision: string | null) => void;
  /** The latest state, also between renders (the save shortcut reads it synchronously). */
  latest: () => DraftStateValue;
  /** The pad's own save while it is mounted. */
  padSave: MutableRefObject<(() => Promise<void>) | null>;
  /**
   * The pad's page events that arrived while no pad was mounted (the view's module was still
   * loading after Ctrl+E, say), oldest first; the mounting pad takes them once.
   */
  takeHeldEvents: () => CustomEvent[];
  /** "Save Draft Pad": the pad's save when mounted, else the state's content, title and metadata. */
  save: () => Promise<void>;
}

const empty = (matterId: string | null): DraftStateValue => ({
  matterId,
  content: '',
  title: UNTITLED_DRAFT,
  revision: null,
  metadata: {},
});

const isObject = (value: unknown): value is Item =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

/** The newest version: the highest version number. */
export function newestDraftVersion(versions: readonly Item[]): Item | null {
  let newest: Item | null = null;
  for (const version of versions) {
    if (!newest || (Number(version.versionNumber) || 0) > (Number(newest.versionNumber) || 0)) newest = version;
  }
  return newest;
}

/** Owns the draft state of the active matter (the shell calls this once). */
export function useDraftStateOwner(): DraftState {
  const matter = useActiveMatter();
  const matterId = matter?.id ?? null;
  const commands = useMatterCommands();
  const { draftVersions, draftsAnswered } = useMatterDrafts();
  const [value, setValue] = useState<DraftStateValue>(() => empty(matterId));
  const ref = useRef(value);
  ref.current = value;
  const padSave = useRef<(() => Promise<void>) | null>(null);
  const loadedFor = useRef<string | null>(null);

  // Another matter: everything starts again.
  const current = value.matterId === matterId ? value : empty(matterId);
  if (current !== value) {
    ref.current = current;
    loadedFor.current = null;
    setValue(current);
  }

  const update = useCallback((change: (state: DraftStateValue) => DraftStateValue) => {
    const next = change(ref.current);
    ref.current = next;
    setValue(next);
  }, []);

  useEffect(() => {
    if (!matterId || !draftsAnswered || loadedFor.current === matterId) return;
    loadedFor.current = matterId;
    const newest = newestDraftVersion(draftVersions);
    if (!newest) return;
    update((state) => ({
      ...state,
      content: sanitizeDraftHtml(String(newest.content ?? '')),
      title: typeof newest.title === 'string' && newest.title ? newest.title : UNTITLED_DRAFT,
      revision: newest.id === undefined || newest.id === null ? null : String(newest.id),
      metadata: isObject(newest.metadata) ? { ...newest.metadata } : {},
    }));
  }, [matterId, draftsAnswered, draftVersions, update]);

  const setContent = useCallback((content: string) => update((state) => ({ ...state, content })), [update]);
  const setTitle = useCallback((title: string) => update((state) => ({ ...state, title })), [update]);
  const setRevision = useCallback((revision: string | null) => update((state) => ({ ...state, revision })), [update]);
  const mergeMetadata = useCallback(
    (changes: Item) => update((state) => ({ ...state, metadata: { ...state.metadata, ...changes } })),
    [update],
  );
  const load = useCallback<DraftState['load']>(
    (draft) =>
      update((state) => ({
        ...state,
        content: sanitizeDraftHtml(draft.content),
        title: draft.title || UNTITLED_DRAFT,
        metadata: isObject(draft.metadata) ? { ...draft.metadata } : {},
        revision: draft.revision ?? `external-${Date.now().toString(36)}`,
      })),
    [update],
  );
  const latest = useCallback(() => ref.current, []);

  const held = useRef<{ event: CustomEvent; at: number }[]>([]);
  useEffect(() => {
    const hold = (event: Event) => {
      if (padSave.current) return;
      held.current = [...held.current, { event: event as CustomEvent, at: Date.now() }].slice(-HELD_EVENTS);
    };
    for (const name of PAD_EVENTS) window.addEventListener(name, hold);
    return () => {
      for (const name of PAD_EVENTS) window.removeEventListener(name, hold);
    };
  }, []);
  const takeHeldEvents = useCallback(() => {
    const since = Date.now() - HELD_EVENT_MS;
    const events = held.current.filter((entry) => entry.at >= since).map((entry) => entry.event);
    held.current = [];
    return events;
  }, []);
  const save = useCallback(async () => {
    if (padSave.current) return padSave.current();
    const state = ref.current;
    await commands.saveDraft(storedDraftHtml(state.content), state.title, state.metadata);
  }, [commands]);

  useEffect(() => exposeToTestDoor('draft', () => ref.current), []);

  return useMemo(
    () => ({
      ...current,
      setContent,
      setTitle,
      mergeMetadata,
      load,
      setRevision,
      latest,
      padSave,
      save,
      takeHeldEvents,
    }),
    [current, setContent, setTitle, mergeMetadata, load, setRevision, latest, save, takeHeldEvents],
  );
}

const DraftStateContext = createContext<DraftState | null>(null);

export function DraftStateProvider({ children }: { children: ReactNode }) {
  const state = useDraftStateOwner();
  return <DraftStateContext.Provider value={state}>{children}</DraftStateContext.Provider>;
}

export function useDraftState(): DraftState {
  const state = useContext(DraftStateContext);
  if (!state) throw new Error('useDraftState must be used within a <DraftStateProvider>');
  return state;
}
