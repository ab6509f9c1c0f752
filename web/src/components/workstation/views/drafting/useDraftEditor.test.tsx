import { act, fireEvent, render } from '@testing-library/react';
import {
  INSERT_HIGHLIGHT_MS,
  useDraftEditor,
  type DraftEditorController,
  type DraftEditorOptions,
} from './useDraftEditor';

interface HarnessProps extends Omit<DraftEditorOptions, 'setContent'> {
  setContent: (html: string) => void;
  expose: (controller: DraftEditorController) => void;
}

function Harness({ expose, ...options }: HarnessProps) {
  const controller = useDraftEditor(options);
  expose(controller);
  return (
    <div>
      <div
        ref={controller.editorRef}
        data-testid="surface"
        contentEditable
        suppressContentEditableWarning
        onInput={controller.onInput}
        onKeyDown={controller.onKeyDown}
        onPaste={controller.onPaste}
        onDrop={controller.onDrop}
      />
      <p data-testid="outside">outside text</p>
    </div>
  );
}

function setup(initial: Partial<DraftEditorOptions> = {}) {
  let controller!: DraftEditorController;
  const setContent = vi.fn();
  const onSave = vi.fn();
  const props = { content: '', externalRevision: 1, scopeKey: 'matter-a', onSave, ...initial };
  const view = render(<Harness {...props} setContent={setContent} expose={(c) => (controller = c)} />);
  const surface = view.getByTestId('surface');
  const rerender = (next: Partial<DraftEditorOptions>) => {
    Object.assign(props, next);
    view.rerender(<Harness {...props} setContent={setContent} expose={(c) => (controller = c)} />);
  };
  return { surface, setContent, onSave, rerender, outside: view.getByTestId('outside'), controller: () => controller };
}

function select(node: Node, start: number, end = start) {
  const range = document.createRange();
  range.setStart(node, start);
  range.setEnd(node, end);
  const selection = document.getSelection()!;
  selection.removeAllRanges();
  selection.addRange(range);
}

function markup(element: Element) {
  // Markup read back without an HTML sink.
  return Array.from(element.childNodes)
    .map((node) => new XMLSerializer().serializeToString(node).replace(/ xmlns="[^"]*"/g, ''))
    .join('');
}

describe('useDraftEditor', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('loads normalized content, and typing keeps the caret while the echo comes back', () => {
    const { surface, setContent, rerender } = setup({ content: '# Notice' });
    expect(markup(surface)).toBe('<h1>Notice</h1>');
    const text = surface.querySelector('h1')!.firstChild as Text;
    text.appendData(' to pay');
    select(text, text.length);
    fireEvent.input(surface);
    expect(setContent).toHaveBeenLastCalledWith('<h1>Notice to pay</h1>');
    rerender({ content: '<h1>Notice to pay</h1>' });
    expect(surface.querySelector('h1')!.firstChild).toBe(text);
    expect(document.getSelection()!.anchorNode).toBe(text);
    expect(document.getSelection()!.anchorOffset).toBe(text.length);
  });

  it('keeps newer typing when a render brings an older state of its own input, and still takes a replacement', () => {
    const { surface, setContent, rerender } = setup({ content: '<p>Due</p>' });
    const text = surface.querySelector('p')!.firstChild as Text;
    // Three keys reach the surface before the state's first render commits.
    for (const key of [' b', 'y', ' 5']) {
      text.appendData(key);
      select(text, text.length);
      fireEvent.input(surface);
    }
    expect(setContent).toHaveBeenLastCalledWith('<p>Due by 5</p>');
    for (const late of ['<p>Due b</p>', '<p>Due by</p>']) {
      rerender({ content: late });
      expect(markup(surface)).toBe('<p>Due by 5</p>');
      expect(surface.querySelector('p')!.firstChild).toBe(text);
      expect(document.getSelection()!.anchorOffset).toBe(text.length);
    }
    rerender({ content: '<p>Due by 5</p>' });
    expect(surface.querySelector('p')!.firstChild).toBe(text);
    // The same text from outside, as a new revision, is written.
    rerender({ content: '<p>Due b</p>', externalRevision: 2 });
    expect(markup(surface)).toBe('<p>Due b</p>');
  });

  it('rewrites the surface only when the filter changed it', () => {
    const { surface, setContent } = setup({ content: '<p>Keep</p>' });
    const paragraph = surface.querySelector('p')!;
    const image = document.createElement('img');
    image.setAttribute('onerror', 'alert(1)');
    paragraph.append(image);
    paragraph.setAttribute('onclick', 'alert(2)');
    fireEvent.input(surface);
    expect(setContent).toHaveBeenLastCalledWith('<p>Keep</p>');
    expect(surface.querySelector('img')).toBeNull();
    expect(surface.querySelector('p')!.attributes).toHaveLength(0);
  });

  it('replaces the surface on a new external revision, and starts a new history for another matter', () => {
    const { surface, rerender, controller } = setup({ content: '<p>A one</p>' });
    rerender({ content: '<p>A two</p>', externalRevision: 2 });
    expect(markup(surface)).toBe('<p>A two</p>');
    select(surface.querySelector('p')!.firstChild!, 0);
    act(() => void controller().command('undo'));
    expect(markup(surface)).toBe('<p>A one</p>');

    rerender({ content: '<p>B only</p>', externalRevision: 3, scopeKey: 'matter-b' });
    select(surface.querySelector('p')!.firstChild!, 0);
    expect(controller().command('undo')).toBe(false);
    expect(markup(surface)).toBe('<p>B only</p>');
  });

  it('runs commands only with a selection inside the surface', () => {
    const { surface, outside, controller } = setup({ content: '<p>Hello world</p>' });
    select(outside.firstChild!, 0, 7);
    for (const name of ['bold', 'undo', 'justifyCenter', 'insertOrderedList'] as const) {
      expect(controller().command(name)).toBe(false);
    }
    expect(markup(surface)).toBe('<p>Hello world</p>');
  });

  it('formats, aligns and lists the selection, each as one history step', () => {
    const { surface, setContent, controller } = setup({ content: '<p>Hello world</p>' });
    const paragraph = surface.querySelector('p')!;
    select(paragraph.firstChild!, 6, 11);
    expect(controller().command('bold')).toBe(true);
    expect(markup(surface)).toBe('<p>Hello <strong>world</strong></p>');
    const caret = document.getSelection()!;
    expect([caret.anchorNode, caret.anchorOffset]).toEqual([paragraph, 2]);

    select(paragraph.firstChild!, 1);
    expect(controller().command('justifyCenter')).toBe(true);
    expect(surface.querySelector('p')).toBe(paragraph);
    expect(setContent).toHaveBeenLastCalledWith('<p style="text-align: center">Hello <strong>world</strong></p>');

    select(paragraph.firstChild!, 0, 5);
    expect(controller().command('insertUnorderedList')).toBe(true);
    expect(markup(surface)).toBe('<ul><li>Hello</li></ul><p style="text-align: center"> <strong>world</strong></p>');

    select(surface.querySelector('li')!.firstChild!, 0);
    controller().command('undo');
    expect(markup(surface)).toBe('<p style="text-align: center">Hello <strong>world</strong></p>');
    select(surface.querySelector('p')!.firstChild!, 0);
    controller().command('undo');
    controller().command('undo');
    expect(markup(surface)).toBe('<p>Hello world</p>');
    select(surface.querySelector('p')!.firstChild!, 0);
    controller().command('redo');
    expect(markup(surface)).toBe('<p>Hello <strong>world</strong></p>');
  });

  it('inserts clauses and reference chips, and settles their highlight after 1,200 ms', () => {
    vi.useFakeTimers();
    const { surface, setContent, controller } = setup({ content: '<p>Start</p>' });
    act(() => controller().insert('That the **Applicant**', false));
    act(() => controller().insert('[Section 482 BNSS]', true));
    const chip = surface.querySelector('span.ws-reference-tag-chip')!;
    expect(chip.getAttribute('contenteditable')).toBe('false');
    expect(setContent).toHaveBeenLastCalledWith(
      '<p>Start</p><span class="ws-inserted-highlight">That the **Applicant**</span><span class="ws-reference-tag-chip ws-inserted-highlight">[Section 482 BNSS]</span>',
    );
    act(() => void vi.advanceTimersByTime(INSERT_HIGHLIGHT_MS - 1));
    expect(surface.querySelectorAll('.ws-inserted-highlight')).toHaveLength(2);
    act(() => void vi.advanceTimersByTime(1));
    expect(setContent).toHaveBeenLastCalledWith(
      '<p>Start</p>That the **Applicant**<span class="ws-reference-tag-chip">[Section 482 BNSS]</span>',
    );
  });

  it('keeps the caret where the user is typing when a clause settles', () => {
    vi.useFakeTimers();
    const { surface, controller } = setup({ content: '<p>Start</p>' });
    act(() => controller().insert('That the Applicant', false));
    // The user types on at the end of the clause, inside its span.
    const text = surface.querySelector('span.ws-inserted-highlight')!.firstChild as Text;
    text.appendData(' [MISSING');
    const caret = document.createRange();
    caret.setStart(text, text.length);
    document.getSelection()!.removeAllRanges();
    document.getSelection()!.addRange(caret);
    act(() => void vi.advanceTimersByTime(INSERT_HIGHLIGHT_MS));
    expect(surface.querySelector('span')).toBeNull();
    const selection = document.getSelection()!.getRangeAt(0);
    expect(selection.startContainer).toBe(text);
    expect(selection.startOffset).toBe(text.length);
  });

  it('replaces as one history step and reads the surface through the filter', () => {
    const { surface, controller } = setup({ content: '<p>Draft</p>' });
    act(() => controller().replace('<p onclick="x">New</p><script>alert(1)</script>'));
    expect(markup(surface)).toBe('<p>New</p>');
    expect(controller().current()).toBe('<p>New</p>');
    act(() => controller().replace(''));
    select(surface, 0);
    controller().command('undo');
    expect(markup(surface)).toBe('<p>New</p>');
  });

  it('puts pasted and dropped markup through the filter, never into the page as it came', () => {
    const { surface, setContent } = setup({ content: '<p>Body</p>' });
    const added: string[] = [];
    const observer = new MutationObserver((records) => {
      for (const record of records) {
        for (const node of Array.from(record.addedNodes)) {
          if (node instanceof Element)
            added.push(node.tagName, ...Array.from(node.querySelectorAll('*'), (e) => e.tagName));
        }
      }
    });
    observer.observe(document.body, { childList: true, subtree: true });
    const hostile =
      '<p>Pasted <b onclick="x">bold</b><img src="http://127.0.0.1:1/x.png" onerror="alert(1)"><a href="javascript:alert(1)">link</a><script>alert(2)</script></p>';
    select(surface.querySelector('p')!.firstChild!, 4);
    const pasted = fireEvent.paste(surface, {
      clipboardData: { getData: (type: string) => (type === 'text/html' ? hostile : 'plain') },
    });
    expect(pasted).toBe(false);
    expect(setContent).toHaveBeenLastCalledWith('<p>Body</p><p>Pasted <b>bold</b><a>link</a></p>');

    const dropped = fireEvent.drop(surface, {
      dataTransfer: { getData: (type: string) => (type === 'text/plain' ? 'line one\nline <two>' : '') },
    });
    expect(dropped).toBe(false);
    expect(setContent).toHaveBeenLastCalledWith(
      '<p>Body</p><p>Pasted <b>bold</b><a>link</a></p>line one<br>line &lt;two&gt;',
    );
    observer.disconnect();
    expect(added.filter((tag) => ['IMG', 'SCRIPT'].includes(tag))).toEqual([]);
  });

  it('saves on Ctrl+S and Cmd+S inside the editor, suppressing the browser shortcut', () => {
    const { surface, onSave } = setup({ content: '<p>x</p>' });
    expect(fireEvent.keyDown(surface, { key: 's', ctrlKey: true })).toBe(false);
    expect(fireEvent.keyDown(surface, { key: 'S', metaKey: true })).toBe(false);
    expect(fireEvent.keyDown(surface, { key: 's' })).toBe(true);
    expect(onSave).toHaveBeenCalledTimes(2);
  });

  it('opens the export and print menu on Ctrl+P inside the editor, in place of the window print', () => {
    const { surface, onSave } = setup({ content: '<p>x</p>' });
    const asked = vi.fn();
    window.addEventListener('veyrun-trigger-draft-export', asked);
    try {
      expect(fireEvent.keyDown(surface, { key: 'p', ctrlKey: true })).toBe(false);
      expect(fireEvent.keyDown(surface, { key: 'p' })).toBe(true);
      expect(fireEvent.keyDown(surface, { key: 'P', ctrlKey: true, shiftKey: true })).toBe(true);
    } finally {
      window.removeEventListener('veyrun-trigger-draft-export', asked);
    }
    expect(asked).toHaveBeenCalledTimes(1);
    expect(onSave).not.toHaveBeenCalled();
  });
});
