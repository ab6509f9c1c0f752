import { createEventStreamReader } from './eventStream';

// Every rule in one stream: CR LF and LF line ends, a comment and an "event:" line, data over two
// lines, data without the optional space, an event without data, "[DONE]", characters of two,
// three and four bytes, and an event after the last separator.
const FIXTURE =
  ': keep-alive\r\n\r\n' +
  'event: token\r\ndata: {"type":"token","text":"₹ 5,000 "}\r\n\r\n' +
  'data: {"type":"token",\ndata: "text":"न्याय 🙂"}\n\n' +
  'id: 7\n\n' +
  'data:{"type":"step","label":"Reviewing"}\n\n' +
  'data: [DONE]\n\n' +
  'data: {"type":"done","summary":"é"}';

const EXPECTED = [
  { type: 'token', text: '₹ 5,000 ' },
  { type: 'token', text: 'न्याय 🙂' },
  { type: 'step', label: 'Reviewing' },
  { type: 'done', summary: 'é' },
];

function readAll(pieces: Array<string | Uint8Array>) {
  const reader = createEventStreamReader();
  const events: unknown[] = [];
  for (const piece of pieces) events.push(...reader.push(piece));
  events.push(...reader.finish());
  return events;
}

describe('createEventStreamReader', () => {
  it('reads the same events wherever the bytes are split', () => {
    const bytes = new TextEncoder().encode(FIXTURE);
    for (let at = 0; at <= bytes.length; at += 1) {
      expect(readAll([bytes.subarray(0, at), bytes.subarray(at)]), `split at ${at}`).toEqual(EXPECTED);
    }
    expect(readAll([...bytes].map((b) => Uint8Array.of(b)))).toEqual(EXPECTED);
    expect(readAll([FIXTURE])).toEqual(EXPECTED);
  });

  it('answers each event as soon as its separator arrives, and the rest at the end', () => {
    const reader = createEventStreamReader();
    expect(reader.push('data: {"n":1}\r')).toEqual([]);
    expect(reader.push('\n\r')).toEqual([]);
    expect(reader.push('\ndata: {"n":2}\n')).toEqual([{ n: 1 }]);
    expect(reader.push('\ndata: {"n"')).toEqual([{ n: 2 }]);
    expect(reader.push(':3}')).toEqual([]);
    expect(reader.finish()).toEqual([{ n: 3 }]);
    expect(reader.push('data: {"n":4}\n\n')).toEqual([]);
  });

  it('throws on data that is not JSON, also after the last separator', () => {
    expect(() => createEventStreamReader().push('data: {"type":\n\n')).toThrow(SyntaxError);
    const reader = createEventStreamReader();
    expect(reader.push('data: {"ok":true}\n\ndata: not json')).toEqual([{ ok: true }]);
    expect(() => reader.finish()).toThrow(SyntaxError);
  });
});
