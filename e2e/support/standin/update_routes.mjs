// Release manifests and archives: "/updates/latest.json" answers the release the test set with
// `standin.updates.publish(...)` (or no newer release), optionally late, and the archive is
// streamed in chunks so the page sees progress.
export default function install(standin) {
  let release = null;

  standin.updates = {
    /**
     * {version, archive (Buffer), signature (the .minisig text, its trusted comment
     * "version:<v> file:pelmiran-<v>.gz"), url (optional: another archive address)}; null: up to date.
     */
    publish(next) {
      release = next;
    },
  };

  standin.route('GET', '/updates/latest.json', async ({ req, res }) => {
    const { manifestDelayMs } = standin.switches;
    if (manifestDelayMs > 0) await new Promise((r) => setTimeout(r, manifestDelayMs));
    const version = release?.version ?? '1.2.9';
    const manifest = { version, notes: release?.notes ?? '', pub_date: '2026-01-01T00:00:00Z', platforms: {} };
    if (release) {
      manifest.platforms['linux-x86_64'] = {
        url: release.url ?? `${standin.origin}/updates/pelmiran-${version}.gz`,
        signature: Buffer.from(release.signature).toString('base64'),
      };
    }
    standin.json(res, 200, manifest, req);
  });

  standin.route('GET', '/updates/', async ({ res, url }) => {
    if (!release || url.pathname !== `/updates/pelmiran-${release.version}.gz`) {
      res.writeHead(404);
      res.end();
      return;
    }
    const { archiveChunks, archiveChunkDelayMs } = standin.switches;
    const bytes = release.archive;
    res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': bytes.length });
    const size = Math.ceil(bytes.length / archiveChunks);
    for (let at = 0; at < bytes.length; at += size) {
      res.write(bytes.subarray(at, at + size));
      if (archiveChunkDelayMs > 0) await new Promise((r) => setTimeout(r, archiveChunkDelayMs));
    }
    res.end();
  });

  return {
    switches: { manifestDelayMs: 0, archiveChunks: 8, archiveChunkDelayMs: 0 },
    reset() {
      release = null;
    },
  };
}
