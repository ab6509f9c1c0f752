import { NativeCommandFailure, failureText, isNativeFailureRecord, normalizeNativeError } from './nativeFailure';

const record = {
  version: 1,
  code: 'NATIVE_COMMAND_FAILED',
  details: { message: 'RECOVERY_REQUIRED: No workspace encryption key is available' },
};

describe('native failure records', () => {
  it.each([
    [record, true],
    [{ version: 1, code: 'NOT_FOUND', details: {} }, true],
    [{ version: 2, code: 'NOT_FOUND', details: {} }, false],
    [{ version: '1', code: 'NOT_FOUND', details: {} }, false],
    [{ version: 1, code: 7, details: {} }, false],
    [{ version: 1, code: 'NOT_FOUND', details: null }, false],
    [{ version: 1, code: 'NOT_FOUND', details: [] }, false],
    [{ version: 1, code: 'NOT_FOUND' }, false],
    [{ code: 'VALIDATION_ERROR', message: 'bad' }, false],
    ['plain text', false],
    [null, false],
  ])('%j is a record: %s', (value, expected) => {
    expect(isNativeFailureRecord(value)).toBe(expected);
  });

  it.each([
    [record, 'RECOVERY_REQUIRED: No workspace encryption key is available'],
    [{ version: 1, code: 'NOT_FOUND', details: {} }, 'NOT_FOUND'],
    [{ version: 1, code: 'INVALID_TRANSITION', details: { message: 3, from: 'a' } }, 'INVALID_TRANSITION'],
    ['Command scan_dir not found', 'Command scan_dir not found'],
    [new Error('Native operation timed out: get_document_job'), 'Native operation timed out: get_document_job'],
    [{ code: 'VALIDATION_ERROR', message: 'title is required' }, 'title is required'],
    [{ code: 'NOT_FOUND', entity: 'matter' }, '{"code":"NOT_FOUND","entity":"matter"}'],
    [42, '42'],
  ])('%j reads as %j', (value, expected) => {
    expect(failureText(value)).toBe(expected);
  });
});

describe('normalizeNativeError', () => {
  it('turns a native record into a NativeCommandFailure that keeps the record', () => {
    const error = normalizeNativeError(record);
    expect(error).toBeInstanceOf(NativeCommandFailure);
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe('NativeCommandFailure');
    expect(error.message).toBe(record.details.message);
    expect((error as NativeCommandFailure).failure).toBe(record);
  });

  it('passes errors through and wraps anything else by its text', () => {
    const original = new TypeError('boom');
    expect(normalizeNativeError(original)).toBe(original);
    const wrapped = normalizeNativeError('invalid args `path` for command `x`: expected a string');
    expect(wrapped).toBeInstanceOf(Error);
    expect(wrapped).not.toBeInstanceOf(NativeCommandFailure);
    expect(wrapped.message).toBe('invalid args `path` for command `x`: expected a string');
  });
});
