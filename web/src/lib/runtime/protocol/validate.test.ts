import { readFileSync } from 'node:fs';
import path from 'node:path';
import { CHECKED_NAMES, checkCases } from '../../../../../e2e/support/runtime/check_cases.mjs';
import { createFixtures } from '../../../../../e2e/support/runtime/fixtures.mjs';
import { checkRuntimeMessage, createRuntimeMessageChecker, type RuntimeFamily } from './validate';

// The same table the end-to-end test asks the web view's checker (e2e/cloud/runtime.test.mjs).
const fx = createFixtures();
const cases = checkCases(fx);

describe('checkRuntimeMessage', () => {
  it('covers the ten names the workstation checks', () => {
    const valid = fx.checkedMessages();
    const names = Object.entries(valid).flatMap(([family, messages]) =>
      Object.keys(messages).map((name) => `${family}/${name}`),
    );
    expect(names.sort()).toEqual([...CHECKED_NAMES].sort());
  });

  it.each(cases.map((c) => [c.expected ? 'passes' : 'fails', c.label, c] as const))(
    '%s %s',
    async (_verb, _label, c) => {
      expect(await checkRuntimeMessage(c.family as RuntimeFamily, c.name, c.value)).toBe(c.expected);
    },
  );

  it('reads every name of the five families from the schema files', async () => {
    const schemas = path.resolve(import.meta.dirname, 'schemas');
    const counts: Record<string, number> = {
      milestone3: 30,
      milestone5: 37,
      milestone6: 36,
      milestone7: 64,
      milestone8: 25,
    };
    for (const [family, count] of Object.entries(counts)) {
      const names = Object.keys(JSON.parse(readFileSync(path.join(schemas, `${family}.json`), 'utf8')).$defs);
      expect(names).toHaveLength(count);
      // An empty object is not a valid message of any definition here, but every name is known:
      // a check of a known name runs a validator and answers a boolean without throwing.
      for (const name of names)
        expect(typeof (await checkRuntimeMessage(family as RuntimeFamily, name, {}))).toBe('boolean');
    }
  });
});

describe('createRuntimeMessageChecker', () => {
  it('fails every check when the chunk does not load, and never loads it again', async () => {
    const load = vi.fn(() => Promise.reject(new Error('chunk missing')));
    const check = createRuntimeMessageChecker(load);
    for (const value of [{}, [], 'text', 1, null]) expect(await check('milestone3', 'progressPage', value)).toBe(false);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('fails a check whose validator throws or is not a function', async () => {
    const check = createRuntimeMessageChecker(async () => ({
      families: {
        milestone3: {
          throws: () => {
            throw new Error('broken');
          },
          truthy: (() => 1) as unknown as (value: unknown) => boolean,
          notAFunction: 'x' as unknown as (value: unknown) => boolean,
        },
        milestone5: {},
        milestone6: {},
        milestone7: {},
        milestone8: {},
      },
    }));
    expect(await check('milestone3', 'throws', {})).toBe(false);
    expect(await check('milestone3', 'truthy', {})).toBe(false);
    expect(await check('milestone3', 'notAFunction', {})).toBe(false);
  });
});
