import { createSnapshotChannel } from './snapshotChannel';

describe('createSnapshotChannel', () => {
  it('gives a slow reader the newest snapshot only, a waiting one each at once, and ends readers on finish', async () => {
    const channel = createSnapshotChannel<number>();
    const slow = channel.subscribe();
    channel.publish(1);
    channel.publish(2);
    expect(await slow.next()).toEqual({ done: false, value: 2 });

    const waiting = slow.next();
    channel.publish(3);
    expect(await waiting).toEqual({ done: false, value: 3 });

    // A reader that comes late starts from the newest snapshot; finishing lets it see that one.
    const late = channel.subscribe();
    channel.publish(4);
    channel.finish();
    channel.publish(5);
    expect(await late.next()).toEqual({ done: false, value: 4 });
    expect(await late.next()).toEqual({ done: true, value: undefined });
    expect(await slow.next()).toEqual({ done: false, value: 4 });
    expect(await slow.next()).toEqual({ done: true, value: undefined });
  });

  it('ends a reader whose signal aborts, also while it waits, and no other', async () => {
    const channel = createSnapshotChannel<string>();
    const controller = new AbortController();
    const stopped = channel.subscribe(controller.signal);
    const other = channel.subscribe();
    const waiting = stopped.next();
    controller.abort();
    expect(await waiting).toEqual({ done: true, value: undefined });
    channel.publish('after');
    expect(await stopped.next()).toEqual({ done: true, value: undefined });
    expect(await other.next()).toEqual({ done: false, value: 'after' });
  });
});
