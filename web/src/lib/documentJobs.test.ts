import { afterEach, describe, expect, it } from 'vitest';
import { installHost, removeHost } from '../test/host';
import {
  documentJobProgressText,
  followDocumentJobs,
  readDocumentJobEvent,
  type DocumentJobEvent,
} from './documentJobs';

const JOB = { workspacePath: '/w', jobId: 'job-1', documentVersionId: 'v1' };

afterEach(() => removeHost());

describe("the document worker's events", () => {
  it.each([
    [{ ...JOB, state: 'progress', page: 12, pages: 60 }, 'Reading scanned pages: 12 of 60'],
    [{ ...JOB, state: 'progress', page: 0, pages: 3 }, 'Reading scanned pages: 0 of 3'],
    [{ ...JOB, state: 'started' }, null],
    [{ ...JOB, state: 'finished', status: 'completed', page: 3, pages: 3 }, null],
  ])('%j reads %s', (payload, shown) => {
    const event = readDocumentJobEvent(payload);
    expect(event).not.toBeNull();
    expect(documentJobProgressText(event as DocumentJobEvent)).toBe(shown);
  });

  it.each([
    null,
    'progress',
    { ...JOB, state: 'queued' },
    { ...JOB, jobId: '', state: 'started' },
    { state: 'started' },
    { ...JOB, state: 'progress', page: 4, pages: 3 },
    { ...JOB, state: 'progress', page: 1.5, pages: 3 },
  ])('refuses %j', (payload) => {
    expect(readDocumentJobEvent(payload)).toBeNull();
  });

  it('are heard until the listener is stopped, and not at all outside the desktop application', async () => {
    const host = installHost();
    const heard: string[] = [];
    const stop = followDocumentJobs((event) => heard.push(event.state));
    await new Promise((resolve) => setTimeout(resolve, 0));
    host.emit('document-job', { ...JOB, state: 'started' });
    host.emit('document-job', { nonsense: true });
    stop();
    host.emit('document-job', { ...JOB, state: 'finished' });
    expect(heard).toEqual(['started']);
    expect(host.listenerCount('document-job')).toBe(0);

    removeHost();
    expect(() => followDocumentJobs(() => undefined)()).not.toThrow();
  });
});
