// Benchmark of the Copilot's legal-query client in Node, run by scripts/bench: 10,000 token
// frames (about 2 MB) from a local server writing the cloud stand-in's legal-query frames,
// through the client (event-stream reader, event table, snapshots, throttled storage writes) to
// its final snapshot, beside a bare loop over the same bytes from the same server (split on
// blank lines, JSON.parse, append). Prints both medians, the ratio ours / bare (goal <= 2) and
// the storage writes of the client's run (goal <= 2 + run time / 500 ms).
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createServer } from 'vite';

import { answerEvents } from '../../e2e/support/standin/legal_query_routes.mjs';
import { sendStream } from '../../e2e/support/standin/model_routes.mjs';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.PELMIRAN_BENCH_RUNS ?? 5);
const FRAMES = 10_000;
// About 200 bytes a frame with its "data: " line and the event's members.
const PIECE = 'The accused has cooperated with the investigation; custody is no longer needed. '.repeat(2).slice(0, 160) + ' ';
const EVENTS = answerEvents(Array.from({ length: FRAMES }, () => PIECE), { tokensUsed: FRAMES });
const frame = (event) => `data: ${JSON.stringify(event)}\n\n`;
const STREAM_BYTES = EVENTS.reduce((sum, event) => sum + Buffer.byteLength(frame(event)), 0);

function frameServer() {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => void sendStream(res, { chunks: EVENTS }, frame, ''));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

function countingStorage() {
  const items = new Map();
  const storage = {
    writes: 0,
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => {
      storage.writes += 1;
      items.set(key, value);
    },
    removeItem: (key) => void items.delete(key),
  };
  return storage;
}

async function bareLoop(url) {
  const response = await fetch(url, { method: 'POST', body: '{}' });
  const decoder = new TextDecoder();
  const reader = response.body.getReader();
  let buffer = '';
  let answer = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    const parts = buffer.split('\n\n');
    buffer = parts.pop();
    for (const part of parts) {
      const event = JSON.parse(part.slice(6));
      if (event.type === 'token') answer += event.content;
    }
  }
  return answer.length;
}

async function main() {
  const vite = await createServer({
    root: web,
    configFile: false,
    logLevel: 'silent',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false },
    define: { __PELMIRAN_BUILD_SETTINGS__: '{}', __PELMIRAN_E2E_BUILD__: 'false' },
  });
  const server = await frameServer();
  const url = `http://127.0.0.1:${server.address().port}/api/legal-query`;
  try {
    const { LegalQueryClient } = await vite.ssrLoadModule('/src/lib/copilot/legalQueryClient.ts');
    let counter = 0;
    async function clientRun() {
      const storage = countingStorage();
      const client = new LegalQueryClient({
        endpoint: url,
        credential: async () => 'bench-token',
        fetch: (input, init) => fetch(input, init),
        storageScope: 'bench',
        storage,
        openDraft: () => undefined,
        uuid: () => `bench-${++counter}`,
      });
      const { id } = await client.start('matter-bench', 'principal');
      const writesBefore = storage.writes;
      const started = performance.now();
      await client.submit('matter-bench', 'principal', id, 'Summarise the bail position');
      let last;
      for await (const snapshot of client.subscribe('matter-bench', 'principal', id)) last = snapshot;
      const elapsed = performance.now() - started;
      if (last?.status !== 'completed') throw new Error(`the run ended ${last?.status} / ${last?.stage}`);
      return { elapsed, writes: storage.writes - writesBefore, length: last.turns.at(-1).content.length };
    }

    const ours = [];
    const bare = [];
    for (let i = 0; i < RUNS + 1; i++) {
      const run = await clientRun();
      const start = performance.now();
      await bareLoop(url);
      const bareMs = performance.now() - start;
      if (i === 0) continue; // warm-up
      ours.push(run);
      bare.push(bareMs);
    }
    ours.sort((a, b) => a.elapsed - b.elapsed);
    bare.sort((a, b) => a - b);
    const median = ours[Math.floor(ours.length / 2)];
    const bareMedian = bare[Math.floor(bare.length / 2)];
    const writeGoal = 2 + median.elapsed / 500;
    console.log(`Copilot stream: ${FRAMES} token frames, ${(STREAM_BYTES / 1e6).toFixed(2)} MB, median of ${RUNS}`);
    console.log(`${'legal-query client to its final snapshot'.padEnd(60)} ${median.elapsed.toFixed(1).padStart(10)} ms`);
    console.log(`${'bare loop (split, JSON.parse, append)'.padEnd(60)} ${bareMedian.toFixed(1).padStart(10)} ms`);
    console.log(`${'ratio ours / bare (goal <= 2)'.padEnd(60)} ${(median.elapsed / bareMedian).toFixed(2).padStart(10)}`);
    console.log(`${`storage writes (goal <= ${writeGoal.toFixed(1)})`.padEnd(60)} ${String(median.writes).padStart(10)}`);
  } finally {
    server.close();
    await vite.close();
  }
}

await main();
