// The tests' system browser (see test_home.mjs): records the address and loads it, as a person's
// browser would; only the cloud stand-in on 127.0.0.1 is ever reached.
import fs from 'node:fs';
import path from 'node:path';

const address = process.argv[2] ?? '';
fs.appendFileSync(path.join(process.env.HOME ?? '/tmp', 'browser-visits.log'), `${address}\n`);
try {
  const url = new URL(address);
  if (url.hostname === '127.0.0.1') await fetch(url, { signal: AbortSignal.timeout(5000) });
} catch {
  // a page that does not load is the browser's business, not the workstation's
}
