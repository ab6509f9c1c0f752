import type { Fixtures, Message } from './fixtures.mjs';

export const CHECKED_NAMES: readonly string[];
export interface CheckCase {
  label: string;
  family: string;
  name: string;
  value: Message | unknown;
  expected: boolean;
}
export function checkCases(fx: Fixtures): CheckCase[];
