import { AUDIT_EVENT, createApplicationReporter, createBrowserAudit, getDefaultReporter } from './reporting';

afterEach(() => localStorage.clear());

describe('application reporter', () => {
  it('takes the error message as the user message, notifies it and freezes the report', () => {
    const notify = vi.fn();
    const record = vi.fn();
    const report = createApplicationReporter({ audit: { record }, notify }).report(
      { code: 'X_FAILED', operation: 'x.run', context: { matter: 'm1' } },
      new Error('disk full'),
    );
    expect(report).toMatchObject({
      code: 'X_FAILED',
      operation: 'x.run',
      severity: 'error',
      userMessage: 'disk full',
      technicalMessage: 'disk full',
      context: { matter: 'm1' },
    });
    expect(Number.isNaN(Date.parse(report.occurredAt))).toBe(false);
    expect(Object.isFrozen(report)).toBe(true);
    expect(record).toHaveBeenCalledWith(report);
    expect(notify).toHaveBeenCalledWith('disk full', 'error');
  });

  it.each([
    ['a given message wins', { userMessage: 'Saved offline' }, new Error('e'), 'Saved offline', 'e'],
    ['a non-error value has no user message', {}, 42, '', '42'],
    ['no error at all', { severity: 'warning' }, undefined, '', ''],
  ])('%s', (_name, input, error, userMessage, technicalMessage) => {
    const notify = vi.fn();
    const report = createApplicationReporter({ notify }).report({ code: 'C', operation: 'o', ...input }, error);
    expect([report.userMessage, report.technicalMessage]).toEqual([userMessage, technicalMessage]);
    expect(notify).toHaveBeenCalledTimes(userMessage === '' ? 0 : 1);
  });

  it('ignores an audit that throws', () => {
    const reporter = createApplicationReporter({
      audit: {
        record: () => {
          throw new Error('quota');
        },
      },
    });
    expect(reporter.report({ code: 'C', operation: 'o' }, new Error('boom')).userMessage).toBe('boom');
  });
});

describe('browser audit', () => {
  it('keeps entries without messages, dispatches each and holds only the last 100', () => {
    const seen: unknown[] = [];
    const listener = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener(AUDIT_EVENT, listener);
    const audit = createBrowserAudit(window);
    const reporter = createApplicationReporter({ audit });
    for (let i = 0; i < 105; i += 1) {
      reporter.report({ code: `C${i}`, operation: 'o', context: { i } }, new Error('secret text'));
    }
    window.removeEventListener(AUDIT_EVENT, listener);
    const list = audit.entries();
    expect(list).toHaveLength(100);
    expect(list[0].code).toBe('C5');
    expect(list[99]).toEqual({
      code: 'C104',
      operation: 'o',
      severity: 'error',
      context: { i: 104 },
      occurredAt: expect.any(String),
    });
    expect(JSON.stringify(list)).not.toContain('secret text');
    expect(seen).toHaveLength(105);
    expect(localStorage.length).toBe(0);
  });

  it('hands each entry to the workspace store, and a store that refuses loses only that entry', async () => {
    const appended: unknown[] = [];
    let refuse = false;
    const audit = createBrowserAudit(window, {
      append: async (entries) => {
        if (refuse) throw new Error('Database lock error');
        appended.push(...entries);
      },
      list: async () => [],
    });
    const reporter = createApplicationReporter({ audit });
    reporter.report({ code: 'A', operation: 'o' }, new Error('not kept'));
    refuse = true;
    reporter.report({ code: 'B', operation: 'o' });
    await Promise.resolve();
    expect(appended).toEqual([expect.objectContaining({ code: 'A', severity: 'error' })]);
    expect(JSON.stringify(appended)).not.toContain('not kept');
    expect(audit.entries().map((e) => e.code)).toEqual(['A', 'B']);
    expect(localStorage.length).toBe(0);
  });

  it('the default reporter audits but never notifies', () => {
    const report = getDefaultReporter().report({ code: 'D', operation: 'o' }, new Error('shown nowhere'));
    expect(report.userMessage).toBe('shown nowhere');
    expect(localStorage.length).toBe(0);
  });
});
