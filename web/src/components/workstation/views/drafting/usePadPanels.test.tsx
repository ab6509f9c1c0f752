import { act, fireEvent, renderHook } from '@testing-library/react';

import { usePadPanels } from './usePadPanels';

function setup() {
  const fallback = document.createElement('button');
  const openers = ['review', 'versions', 'evidence'].map((name) => {
    const element = document.createElement('button');
    element.textContent = name;
    document.body.append(element);
    return element;
  });
  document.body.append(fallback);
  const hook = renderHook(() => usePadPanels({ current: fallback }));
  return { hook, fallback, openers };
}

afterEach(() => document.body.replaceChildren());

describe('the pad panels', () => {
  it('keeps one of the four side panels open; the others stay as they are', () => {
    const { hook, openers } = setup();
    const [review, versions, evidence] = openers;
    act(() => hook.result.current.open('citations', evidence));
    act(() => hook.result.current.open('review', review));
    act(() => hook.result.current.open('versions', versions));
    expect(hook.result.current.flags).toMatchObject({ citations: true, review: false, versions: true });
    act(() => hook.result.current.toggle('playbook', versions));
    expect(hook.result.current.flags).toMatchObject({
      citations: true,
      versions: false,
      playbook: true,
      controlled: false,
    });
    act(() => hook.result.current.open('controlled'));
    expect(hook.result.current.flags).toMatchObject({ playbook: false, controlled: true });
  });

  it('returns focus to the opener, to the fallback when it is gone, and on Escape to the last opener', () => {
    const { hook, fallback, openers } = setup();
    const [review, versions] = openers;
    act(() => hook.result.current.open('review', review));
    act(() => hook.result.current.close('review'));
    expect(document.activeElement).toBe(review);

    act(() => hook.result.current.open('versions', versions));
    versions.remove();
    act(() => hook.result.current.close('versions'));
    expect(document.activeElement).toBe(fallback);

    act(() => hook.result.current.open('review', review));
    act(() => hook.result.current.open('export', fallback));
    review.focus();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(Object.values(hook.result.current.flags).some(Boolean)).toBe(false);
    expect(document.activeElement).toBe(fallback);
  });
});
