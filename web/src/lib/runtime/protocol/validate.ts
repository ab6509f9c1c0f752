// Checks runtime protocol messages against the precompiled validators.
//
// The validators are built from schemas/*.json at build time (web/scripts/
// compile-runtime-schemas.mjs) into a chunk of their own, loaded on the first check. Every
// check that cannot run fails: a chunk that did not load, a name outside the family's table
// and a validator that throws all answer false, and the caller reports its own error. Nothing
// here falls back to accepting a value unchecked.

export type RuntimeFamily = 'milestone3' | 'milestone5' | 'milestone6' | 'milestone7' | 'milestone8';

export const RUNTIME_FAMILIES: readonly RuntimeFamily[] = Object.freeze([
  'milestone3',
  'milestone5',
  'milestone6',
  'milestone7',
  'milestone8',
]);

type Validator = (value: unknown) => boolean;
export type ValidatorTables = Readonly<Record<RuntimeFamily, Readonly<Record<string, Validator>>>>;
export type ValidatorLoader = () => Promise<{ families: ValidatorTables }>;
export type RuntimeMessageCheck = (family: RuntimeFamily, name: string, value: unknown) => Promise<boolean>;

/**
 * A checker over one validator chunk. The chunk is loaded once; a failed load is remembered for
 * the life of the checker (the page's, for `checkRuntimeMessage`) and every later check fails.
 */
export function createRuntimeMessageChecker(load: ValidatorLoader): RuntimeMessageCheck {
  let tables: Promise<ValidatorTables | null> | null = null;
  const loaded = () =>
    (tables ??= load().then(
      (module) => module.families,
      () => null,
    ));
  return async (family, name, value) => {
    const families = await loaded();
    if (!families || !Object.prototype.hasOwnProperty.call(families, family)) return false;
    const table = families[family];
    if (typeof name !== 'string' || !Object.prototype.hasOwnProperty.call(table, name)) return false;
    const validate = table[name];
    if (typeof validate !== 'function') return false;
    try {
      return validate(value) === true;
    } catch {
      return false;
    }
  };
}

/** Checks a value against the named definition of a family's schema: true only on a pass. */
// Marked pure so a bundle that never checks a message carries neither the checker nor its chunk.
export const checkRuntimeMessage: RuntimeMessageCheck = /* @__PURE__ */ createRuntimeMessageChecker(
  () => import('./generated/runtimeValidators.js'),
);
