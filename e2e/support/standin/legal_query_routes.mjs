// The maker's legal-query agent at "/api/legal-query": an event stream of JSON frames, one
// event each ("token", "agent_step", "document_plan", "draft.completed", "done", ...), written
// with the model routes' stream writer so the same switches apply.
//
// Switches (standin.switches.<name>, plain objects a test replaces):
//   legalQuery          the answer to every request unless a scripted one is waiting:
//     status, body        a status other than 2xx answers `body` as the error
//     events              the events, one frame each (default: an agent step, four tokens, done)
//     headerDelayMs       wait before the headers
//     chunkDelayMs        wait before each frame (tokens arriving one by one)
//     cutAfterChunks      after this many frames write half a frame and drop the connection
//     oversizeBytes       after the frames, send comment lines until this many bytes went out
//   legalQueryScript    a list of such answers, taken one per request before `legalQuery`
import { corsPreflight, sendError, sendStream, sleep } from './model_routes.mjs';

export const LEGAL_QUERY_PATH = '/api/legal-query';

/** The events of a streamed answer: one "token" per piece, then "done". */
export function answerEvents(pieces, { step, tokensUsed } = {}) {
  return [
    ...(step ? [{ type: 'agent_step', step: 'research', detail: step }] : []),
    ...pieces.map((content) => ({ type: 'token', content })),
    { type: 'done', ...(tokensUsed !== undefined ? { tokensUsed } : {}) },
  ];
}

const DEFAULTS = {
  legalQuery: {
    events: answerEvents(['Agent answer: ', 'the accused ', 'may apply ', 'for regular bail.'], {
      step: 'Reading the matter',
    }),
  },
  legalQueryScript: [],
};

const frame = (event) => `data: ${JSON.stringify(event)}\n\n`;

export default function install(standin) {
  standin.route('OPTIONS', LEGAL_QUERY_PATH, ({ req, res }) => corsPreflight(req, res));
  standin.route('POST', LEGAL_QUERY_PATH, async ({ res }) => {
    const script = standin.switches.legalQueryScript;
    const scripted = Array.isArray(script) && script.length > 0 ? script.shift() : null;
    const behaviour = { status: 200, ...(scripted ?? standin.switches.legalQuery) };
    await sleep(behaviour.headerDelayMs);
    if (behaviour.status < 200 || behaviour.status > 299) {
      sendError(res, behaviour);
      return;
    }
    await sendStream(res, { ...behaviour, chunks: behaviour.events ?? [] }, frame, '');
  });
  return { switches: DEFAULTS };
}
