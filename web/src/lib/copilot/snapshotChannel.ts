// The channel through which one Copilot run publishes snapshots of its conversation. A reader
// slower than the run sees the newest state, not every step; a waiting reader gets a published
// snapshot at once; finishing the channel ends every reader once it has the last snapshot; a
// reader's own abort signal ends its sequence.

export interface SnapshotChannel<T> {
  publish(snapshot: T): void;
  /** Ends every reader (after each has seen the newest snapshot). Publishing then does nothing. */
  finish(): void;
  readonly finished: boolean;
  /** The snapshots from now on, starting with the newest one already published, if any. */
  subscribe(signal?: AbortSignal): AsyncIterableIterator<T>;
}

export function createSnapshotChannel<T>(): SnapshotChannel<T> {
  let latest: { value: T; version: number } | undefined;
  let finished = false;
  const waiters = new Set<() => void>();
  const wake = () => {
    for (const waiter of [...waiters]) waiter();
  };

  return {
    publish(snapshot: T) {
      if (finished) return;
      latest = { value: snapshot, version: (latest?.version ?? 0) + 1 };
      wake();
    },
    finish() {
      if (finished) return;
      finished = true;
      wake();
    },
    get finished() {
      return finished;
    },
    subscribe(signal?: AbortSignal): AsyncIterableIterator<T> {
      let seen = 0;
      let done = false;
      const end = (): IteratorResult<T> => {
        done = true;
        return { done: true, value: undefined };
      };
      const iterator: AsyncIterableIterator<T> = {
        [Symbol.asyncIterator]() {
          return iterator;
        },
        async next(): Promise<IteratorResult<T>> {
          for (;;) {
            if (done || signal?.aborted) return end();
            if (latest && latest.version > seen) {
              seen = latest.version;
              return { done: false, value: latest.value };
            }
            if (finished) return end();
            await new Promise<void>((resolve) => {
              const wakeUp = () => {
                waiters.delete(wakeUp);
                signal?.removeEventListener('abort', wakeUp);
                resolve();
              };
              waiters.add(wakeUp);
              signal?.addEventListener('abort', wakeUp, { once: true });
            });
          }
        },
        async return(): Promise<IteratorResult<T>> {
          return end();
        },
      };
      return iterator;
    },
  };
}
