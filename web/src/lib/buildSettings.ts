// Settings fixed when the page is built. The content security policy served by
// the host lists the same cloud origin, so both must change together.

const DEFAULT_CLOUD_SERVICE_ORIGIN = 'https://cloud.pelmiran.app';

function readEnv(name: string): string {
  const env = (import.meta as unknown as { env?: Record<string, unknown> }).env;
  const value = env?.[name];
  return typeof value === 'string' ? value.trim() : '';
}

/** The https origin of the maker's cloud service, without a trailing "/". */
export const CLOUD_SERVICE_ORIGIN = (
  readEnv('VITE_PELMIRAN_CLOUD_ORIGIN') || DEFAULT_CLOUD_SERVICE_ORIGIN
).replace(/\/+$/, '');
