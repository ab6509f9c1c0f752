// The recovery checkpoint of the pad's working copy between saves: offered back after a crash,
// written 1,200 ms after the last change, at once on every paragraph break, at least every 5 s
// of continuous typing and whenever the page goes away; after a restart of the display it is
// put back without asking. One checkpoint per workspace, user and matter; the desktop host
// keeps it, encrypted. A draft never goes into browser storage (it is not encrypted): not when
// the host write fails, and not without the host, where the pad says instead that no
// checkpoint is kept.
import { useCallback, useEffect, useRef, useState } from 'react';

import { loadDraftRecovery, removeDraftRecoveryCheckpoint, saveDraftRecovery } from '../../../../lib/desktopBridge';
import { hasHostBridge } from '../../../../lib/desktop/transport';
import {
  browserRecoveryStorage,
  draftRecoveryScopeKey,
  parseSavedAt,
  readBrowserCheckpoint,
  removeBrowserCheckpoint,
  sanitizeDraftHtml,
  type DraftCheckpoint,
} from '../../../../lib/drafting';
import { takeRestoreAfterRestart } from '../../../../lib/desktop/displayRestart';
import { displayTime } from '../../../../lib/dates';
import { exposeToTestDoor, noteToTestHost } from '../../../../lib/e2e/testDoor';

export const AUTOSAVE_DELAY_MS = 1200;
/** The longest continuous typing goes on without a checkpoint. */
export const CHECKPOINT_MAX_INTERVAL_MS = 5000;

const PARAGRAPH_END = /<\/(?:p|li|h[1-6]|blockquote|pre|div)>|<br\s*\/?>/gi;

/** How many paragraphs (and line breaks) the HTML ends: a new one means the lawyer pressed Enter. */
export function paragraphBreaks(html: string): number {
  return html.match(PARAGRAPH_END)?.length ?? 0;
}

export type CheckpointStatus = 'idle' | 'saving' | 'saved' | 'error' | 'unavailable';

export interface DraftRecoveryInput {
  workspacePath: string | null | undefined;
  /** The profile's id, else its e-mail. */
  userId: string | null | undefined;
  matterId: string | null | undefined;
  content: string;
  title: string;
  /**
   * Whether the working copy is the matter's own yet (its saved drafts have loaded). A
   * checkpoint is compared with it only from then on: before, every reopen would offer the
   * saved text back as unsaved work.
   */
  workingCopyLoaded: boolean;
  /** Puts a restored checkpoint into the editor and the title. */
  onRestore: (content: string, title: string) => void;
  showToast: (message: string, type?: 'success' | 'error' | 'info' | 'warning') => void;
}

interface Target {
  scopeKey: string;
  workspacePath: string;
  matterId: string;
}

interface Pending extends Target {
  content: string;
  title: string;
}

function checkpointOf(value: unknown): DraftCheckpoint | null {
  if (value === null || typeof value !== 'object') return null;
  const record = value as Record<string, unknown>;
  if (typeof record.content !== 'string') return null;
  return {
    title: typeof record.title === 'string' ? record.title : '',
    content: record.content,
    savedAt: typeof record.savedAt === 'string' ? record.savedAt : '',
  };
}

const savedAtOf = (data: unknown, fallback: string) => {
  const savedAt = data !== null && typeof data === 'object' ? (data as { savedAt?: unknown }).savedAt : data;
  return typeof savedAt === 'string' && savedAt ? savedAt : fallback;
};

export function useDraftRecovery(input: DraftRecoveryInput) {
  const { workspacePath, userId, matterId, content, title, workingCopyLoaded } = input;
  const scopeKey = draftRecoveryScopeKey(workspacePath, userId, matterId);
  const host = hasHostBridge();
  const [candidate, setCandidate] = useState<DraftCheckpoint | null>(null);
  const [status, setStatus] = useState<CheckpointStatus>('idle');
  const [savedAt, setSavedAt] = useState<string | null>(null);
  // The scope whose checkpoint has been read and settled: autosave runs for that scope only.
  const [readyFor, setReadyFor] = useState<string | null>(null);
  const ready = readyFor === scopeKey && candidate === null;

  const latest = useRef({ input, scopeKey, ready });
  latest.current = { input, scopeKey, ready };
  const target = useCallback(
    (): Target => ({ scopeKey, workspacePath: String(workspacePath ?? ''), matterId: String(matterId ?? '') }),
    [scopeKey, workspacePath, matterId],
  );
  const pending = useRef<Pending | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Runs from the first change after a checkpoint, so continuous typing is written every 5 s.
  const burst = useRef<ReturnType<typeof setTimeout> | null>(null);
  const written = useRef<{ scopeKey: string; content: string; title: string } | null>(null);

  const write = useCallback(
    async (entry: Pending) => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
      if (burst.current) clearTimeout(burst.current);
      burst.current = null;
      if (pending.current === entry) pending.current = null;
      const current = () => latest.current.scopeKey === entry.scopeKey;
      if (current()) setStatus('saving');
      const clean = sanitizeDraftHtml(entry.content);
      written.current = { scopeKey: entry.scopeKey, content: entry.content, title: entry.title };
      let answer: { ok: boolean; savedAt?: string };
      if (host) {
        const saved = await saveDraftRecovery(entry.workspacePath, entry.matterId, entry.scopeKey, entry.title, clean);
        answer = saved.ok ? { ok: true, savedAt: savedAtOf(saved.data, new Date().toISOString()) } : { ok: false };
        if (!saved.ok) console.warn('[Pelmiran] The local recovery checkpoint could not be written:', saved.error);
      } else {
        answer = { ok: false };
      }
      if (!answer.ok) written.current = null;
      if (!current()) return;
      setStatus(answer.ok ? 'saved' : host ? 'error' : 'unavailable');
      if (answer.ok) setSavedAt(answer.savedAt ?? null);
    },
    [host],
  );

  /** Writes the change still waiting for its timer, under the scope it was made in. */
  const flush = useCallback(() => {
    const entry = pending.current;
    if (entry) void write(entry);
  }, [write]);

  // ---- start: read the scope's checkpoint once the working copy is the matter's own ----
  useEffect(() => {
    if (!workingCopyLoaded) return;
    let live = true;
    const scope = target();
    void (async () => {
      let checkpoint: DraftCheckpoint | null = null;
      const storage = browserRecoveryStorage();
      if (host) {
        const loaded = await loadDraftRecovery(scope.workspacePath, scope.matterId, scope.scopeKey);
        checkpoint = loaded.ok ? checkpointOf(loaded.data) : null;
        if (!checkpoint) {
          // An older page kept checkpoints in the browser: move one across, then forget it there.
          const old = readBrowserCheckpoint(storage, scope.scopeKey);
          if (old) {
            const moved = await saveDraftRecovery(
              scope.workspacePath,
              scope.matterId,
              scope.scopeKey,
              old.title,
              sanitizeDraftHtml(old.content),
            );
            if (moved.ok) {
              removeBrowserCheckpoint(storage, scope.scopeKey);
              checkpoint = { ...old, savedAt: savedAtOf(moved.data, old.savedAt) };
            }
          }
        }
      } else {
        checkpoint = readBrowserCheckpoint(storage, scope.scopeKey);
      }
      // An answer for a scope that is no longer the pad's is dropped.
      if (!live || latest.current.scopeKey !== scope.scopeKey) return;
      const working = latest.current.input;
      const differs =
        checkpoint !== null &&
        (sanitizeDraftHtml(checkpoint.content) !== sanitizeDraftHtml(working.content) ||
          checkpoint.title !== working.title);
      if (differs && checkpoint && takeRestoreAfterRestart(scope.scopeKey)) {
        // The display stopped and was restarted: the lawyer's last work goes back in at once.
        const restored = sanitizeDraftHtml(checkpoint.content);
        working.onRestore(restored, checkpoint.title);
        written.current = { scopeKey: scope.scopeKey, content: restored, title: checkpoint.title };
        setCandidate(null);
        setSavedAt(checkpoint.savedAt || null);
        setStatus('saved');
        setReadyFor(scope.scopeKey);
        noteToTestHost({
          kind: 'display-restored',
          scopeKey: scope.scopeKey,
          content: restored,
          banner: document.querySelector('.ws-restart-banner span')?.textContent ?? null,
        });
        return;
      }
      setCandidate(differs ? checkpoint : null);
      setSavedAt(checkpoint?.savedAt || null);
      setStatus(checkpoint ? 'saved' : 'idle');
      // Autosave follows changes from here on, not the reading itself.
      written.current = { scopeKey: scope.scopeKey, content: working.content, title: working.title };
      setReadyFor(scope.scopeKey);
    })();
    return () => {
      live = false;
    };
  }, [workingCopyLoaded, target, host]);

  // A new scope is not ready until its own checkpoint has answered; the old scope's change
  // still waiting is written under the old scope, with the old content.
  useEffect(
    () => () => {
      flush();
      setReadyFor(null);
      setCandidate(null);
      setStatus('idle');
      setSavedAt(null);
    },
    [scopeKey, flush],
  );

  // ---- autosave ----
  useEffect(() => {
    if (!ready) return;
    const last = written.current;
    if (last && last.scopeKey === scopeKey && last.content === content && last.title === title) return;
    const entry: Pending = { ...target(), content, title };
    pending.current = entry;
    // A new paragraph after written ones is a natural pause: what came before it is kept at
    // once. The first words of an empty pad open its first paragraph, which is no break.
    const before = paragraphBreaks(last && last.scopeKey === scopeKey ? last.content : '');
    if (before > 0 && paragraphBreaks(content) > before) {
      void write(entry);
      return;
    }
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => void write(entry), AUTOSAVE_DELAY_MS);
    // The idle rule never fires while the lawyer keeps typing; this one does.
    burst.current ??= setTimeout(() => {
      burst.current = null;
      const waiting = pending.current;
      if (waiting) void write(waiting);
    }, CHECKPOINT_MAX_INTERVAL_MS);
  }, [ready, content, title, scopeKey, target, write]);

  // The page going away, hidden or the pad closing writes what has not been written yet.
  useEffect(() => {
    const now = () => {
      if (!latest.current.ready) return;
      if (pending.current) flush();
    };
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') now();
    };
    window.addEventListener('beforeunload', now);
    window.addEventListener('pagehide', now);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('beforeunload', now);
      window.removeEventListener('pagehide', now);
      document.removeEventListener('visibilitychange', onVisibility);
      now();
    };
  }, [flush]);

  const persistCheckpoint = useCallback(
    (html: string, checkpointTitle: string) => {
      // While a checkpoint waits for the lawyer's choice it is kept as it is.
      if (!latest.current.ready) return;
      void write({ ...target(), content: html, title: checkpointTitle });
    },
    [target, write],
  );

  const restoreCheckpoint = useCallback(() => {
    if (!candidate) return;
    const restored = sanitizeDraftHtml(candidate.content);
    latest.current.input.onRestore(restored, candidate.title);
    written.current = { scopeKey, content: restored, title: candidate.title };
    setCandidate(null);
    setStatus('saved');
    setSavedAt(candidate.savedAt || null);
    setReadyFor(scopeKey);
    latest.current.input.showToast('Recovered local draft checkpoint', 'success');
  }, [candidate, scopeKey]);

  const discardCheckpoint = useCallback(async () => {
    const scope = target();
    if (host) {
      const removed = await removeDraftRecoveryCheckpoint(scope.workspacePath, scope.matterId, scope.scopeKey);
      if (!removed.ok) console.warn('[Pelmiran] The local recovery checkpoint could not be removed:', removed.error);
    } else {
      removeBrowserCheckpoint(browserRecoveryStorage(), scope.scopeKey);
    }
    if (latest.current.scopeKey !== scope.scopeKey) return;
    const working = latest.current.input;
    written.current = { scopeKey: scope.scopeKey, content: working.content, title: working.title };
    setCandidate(null);
    setStatus('idle');
    setSavedAt(null);
    setReadyFor(scope.scopeKey);
  }, [target, host]);

  useEffect(
    () =>
      exposeToTestDoor('draftRecovery', () => ({
        status,
        savedAt,
        candidatePending: candidate !== null,
        scopeKey,
        ready,
      })),
    [status, savedAt, candidate, scopeKey, ready],
  );

  return { candidate, status, savedAt, ready, persistCheckpoint, restoreCheckpoint, discardCheckpoint };
}

/** The footer's checkpoint status. */
export function checkpointStatusText(status: CheckpointStatus, savedAt: string | null): string {
  switch (status) {
    case 'saving':
      return 'Saving local checkpoint...';
    case 'saved': {
      const time = displayTime(parseSavedAt(savedAt));
      return time ? `Local checkpoint saved at ${time}` : 'Local checkpoint saved';
    }
    case 'error':
      return 'Local checkpoint failed - save a version';
    case 'unavailable':
      return 'No recovery checkpoint outside the desktop app - save a version';
    default:
      return 'Local recovery ready';
  }
}
