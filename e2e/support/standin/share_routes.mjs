// The messaging service's share page: GET "/share?text=..." answers a small page and records the
// text it was given (`standin.shares`, oldest first), as the page's share items open it in the
// tests' system browser.
export default function install(standin) {
  const shares = [];
  standin.shares = shares;

  standin.route('GET', '/share', async ({ res, url }) => {
    shares.push(url.searchParams.get('text') ?? '');
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!doctype html><title>Share</title><p>Shared.</p>');
  });

  return {
    reset() {
      shares.length = 0;
    },
  };
}
