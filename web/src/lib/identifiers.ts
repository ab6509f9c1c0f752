// Identifiers the page gives the records it creates before the native side stores them.

/** A new identifier: the prefix, a hyphen and a random UUID. */
export function newIdentifier(prefix: string): string {
  const cryptoApi = (globalThis as { crypto?: { randomUUID?: () => string } }).crypto;
  if (cryptoApi && typeof cryptoApi.randomUUID === 'function') return `${prefix}-${cryptoApi.randomUUID()}`;
  let digits = '';
  while (digits.length < 10) digits += Math.floor(Math.random() * 36).toString(36);
  return `${prefix}-${Date.now()}-${digits}`;
}
