// The model services the Copilot calls with the user's own keys: NVIDIA NIM's embeddings and
// chat completions (through the cloud's relay paths and on the hosted origin), Gemini's streamed
// generation and the vector index's "/query". Installed before the stand-in Runtime, so
// "/v1/embeddings" and "/v1/chat/completions" are answered here and everything else under
// "/v1/" still reaches the Runtime.
//
// Each route has one switch, a plain object a test replaces (standin.switches.<name> = {...}):
//   status          the HTTP status (default 200); other than 2xx answers `body` as an error
//   body            the JSON (or text) answer; for a stream route the error body
//   chunks          the pieces of text a stream route sends, one frame each ([] : 200, no chunk)
//   totalTokens     the total the last frame reports (Gemini usageMetadata, NIM usage)
//   headerDelayMs   wait this long before the answer's headers (slow headers)
//   chunkDelayMs    wait this long before each frame (slow chunks)
//   cutAfterChunks  after this many frames write half a frame and drop the connection
//   stallAfterChunks after this many frames send nothing more, the connection left open
//   oversizeBytes   after the frames, send filler lines until this many bytes went out
//   embedding       the vector an embedding route answers
//   matches         the matches the index answers
// Every request is in standin.requests with its headers and body (see cloud_standin.mjs).

export const MODEL_PATHS = {
  relayEmbeddings: '/nvidia-nim/v1/embeddings',
  hostedEmbeddings: '/v1/embeddings',
  relayChat: '/nvidia-nim/v1/chat/completions',
  hostedChat: '/v1/chat/completions',
  geminiPrefix: '/v1beta/models/',
  index: '/query',
};

/** A match the index answers unless a test scripts others: BNSS section 480 at 0.91. */
export const DEFAULT_MATCHES = [
  {
    id: 'bnss-2023-sec-480',
    score: 0.91,
    metadata: {
      title: 'When bail may be taken in case of non-bailable offence',
      text: 'When any person accused of, or suspected of, the commission of any non-bailable offence is arrested...',
      is_current: true,
    },
  },
];

const DEFAULTS = {
  relayEmbeddings: {},
  hostedEmbeddings: {},
  relayChat: { chunks: ['Relayed NIM answer: ', 'bail under Section 480 BNSS.'] },
  hostedChat: { chunks: ['Hosted NIM answer: ', 'bail under Section 480 BNSS.'] },
  gemini: { chunks: ['Gemini answer: ', 'the accused ', 'may apply for regular bail.'] },
  index: {},
};

// A client that stops reading (the page at its bound) closes the connection instead of draining.
const drained = (res) =>
  new Promise((resolve) => {
    const done = () => {
      res.off('drain', done);
      res.off('close', done);
      resolve();
    };
    res.once('drain', done);
    res.once('close', done);
  });

export const sleep = (ms) => (ms > 0 ? new Promise((r) => setTimeout(r, ms)) : Promise.resolve());

export function corsPreflight(req, res) {
  res.writeHead(204, {
    'Access-Control-Allow-Origin': req.headers.origin ?? '*',
    Vary: 'Origin',
    'Access-Control-Allow-Methods': 'POST, OPTIONS',
    'Access-Control-Allow-Headers': req.headers['access-control-request-headers'] ?? '*',
    'Access-Control-Max-Age': '600',
  });
  res.end();
}

export function sendError(res, behaviour) {
  const body = behaviour.body ?? { error: { message: `scripted failure ${behaviour.status}` } };
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(behaviour.status, { 'Content-Type': 'application/json' });
  res.end(text);
}

async function sendJson(res, behaviour, value) {
  const text = JSON.stringify(behaviour.body ?? value);
  if (behaviour.oversizeBytes > 0) {
    // A JSON answer that never ends within the bound: the page must stop reading it.
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.write('{"padding":"');
    const filler = 'x'.repeat(64 * 1024);
    for (let sent = 0; sent < behaviour.oversizeBytes; sent += filler.length) {
      if (res.destroyed) return;
      if (!res.write(filler)) await drained(res);
    }
    res.end('"}');
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

/** Writes the frames of a stream route as the behaviour says. `frame(text, last)` makes one. */
export async function sendStream(res, behaviour, frame, ending) {
  res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  const chunks = behaviour.chunks ?? [];
  let sent = 0;
  for (let i = 0; i < chunks.length; i += 1) {
    if (behaviour.stallAfterChunks === i) {
      await new Promise((resolve) => res.on('close', resolve));
      return;
    }
    await sleep(behaviour.chunkDelayMs);
    const text = frame(chunks[i], i === chunks.length - 1 ? behaviour.totalTokens : undefined);
    if (behaviour.cutAfterChunks === i) {
      res.write(text.slice(0, Math.floor(text.length / 2)));
      await sleep(50);
      res.socket?.destroy();
      return;
    }
    res.write(text);
    sent += Buffer.byteLength(text);
  }
  if (behaviour.oversizeBytes > 0) {
    const filler = `: ${'x'.repeat(64 * 1024)}\n`;
    while (sent < behaviour.oversizeBytes) {
      if (res.destroyed) return;
      if (!res.write(filler)) await drained(res);
      sent += filler.length;
    }
  }
  res.end(ending);
}

const nimFrame = (text, totalTokens) =>
  `data: ${JSON.stringify({
    choices: [{ delta: { content: text } }],
    ...(totalTokens !== undefined ? { usage: { total_tokens: totalTokens } } : {}),
  })}\n\n`;

const geminiFrame = (text, totalTokens) =>
  `data: ${JSON.stringify({
    candidates: [{ content: { parts: [{ text }] } }],
    ...(totalTokens !== undefined ? { usageMetadata: { totalTokenCount: totalTokens } } : {}),
  })}\r\n\r\n`;

export default function install(standin) {
  const handler =
    (name, answer) =>
    async ({ res }) => {
      const behaviour = { status: 200, ...standin.switches[name] };
      await sleep(behaviour.headerDelayMs);
      if (behaviour.status < 200 || behaviour.status > 299) {
        sendError(res, behaviour);
        return;
      }
      await answer(res, behaviour);
    };

  const embeddings = (res, behaviour) =>
    sendJson(res, behaviour, { data: [{ embedding: behaviour.embedding ?? [0.12, -0.5, 0.33, 0.9] }] });
  const chat = (res, behaviour) => sendStream(res, behaviour, nimFrame, 'data: [DONE]\n\n');
  const gemini = (res, behaviour) => sendStream(res, behaviour, geminiFrame, '');
  const index = (res, behaviour) => sendJson(res, behaviour, { matches: behaviour.matches ?? DEFAULT_MATCHES });

  const routes = [
    [MODEL_PATHS.relayEmbeddings, handler('relayEmbeddings', embeddings)],
    [MODEL_PATHS.hostedEmbeddings, handler('hostedEmbeddings', embeddings)],
    [MODEL_PATHS.relayChat, handler('relayChat', chat)],
    [MODEL_PATHS.hostedChat, handler('hostedChat', chat)],
    [MODEL_PATHS.geminiPrefix, handler('gemini', gemini)],
    [MODEL_PATHS.index, handler('index', index)],
  ];
  for (const [path, serve] of routes) {
    standin.route('OPTIONS', path, ({ req, res }) => corsPreflight(req, res));
    standin.route('POST', path, serve);
  }
  return { switches: DEFAULTS };
}
