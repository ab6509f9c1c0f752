// The reader of the legal-query agent's server-sent event stream. Reads arrive in arbitrary
// pieces: a line end, a CR LF pair or a multi-byte character may be split across two of them, so
// bytes go through one streaming decoder and only whole lines are read.
//
// Events are separated by blank lines. The "data:" lines of an event lose that prefix and one
// following space and are joined with line feeds; other lines (comments, "event:", "id:") are
// ignored. An event without data, or with the data "[DONE]", is skipped; any other data is JSON,
// and data that is not JSON throws.

export interface EventStreamReader {
  /** Takes the next piece of the stream; answers the events it completed, in order. */
  push(chunk: string | Uint8Array): unknown[];
  /** Ends the stream: the text after the last separator is read as one more event. */
  finish(): unknown[];
}

const DATA_PREFIX = 'data:';

export function createEventStreamReader(): EventStreamReader {
  const decoder = new TextDecoder();
  let buffer = '';
  let data: string[] = [];
  let finished = false;

  const endEvent = (out: unknown[]) => {
    if (data.length === 0) return;
    const text = data.join('\n');
    data = [];
    if (text === '[DONE]') return;
    out.push(JSON.parse(text));
  };

  const readLine = (line: string, out: unknown[]) => {
    if (line.endsWith('\r')) line = line.slice(0, -1);
    if (line === '') {
      endEvent(out);
      return;
    }
    if (!line.startsWith(DATA_PREFIX)) return;
    let value = line.slice(DATA_PREFIX.length);
    if (value.startsWith(' ')) value = value.slice(1);
    data.push(value);
  };

  // Reads every whole line of the buffer; the unfinished rest stays for the next piece.
  const readLines = (out: unknown[]) => {
    let start = 0;
    for (let end = buffer.indexOf('\n'); end !== -1; end = buffer.indexOf('\n', start)) {
      readLine(buffer.slice(start, end), out);
      start = end + 1;
    }
    if (start > 0) buffer = buffer.slice(start);
  };

  return {
    push(chunk) {
      if (finished) return [];
      buffer += typeof chunk === 'string' ? chunk : decoder.decode(chunk, { stream: true });
      const out: unknown[] = [];
      readLines(out);
      return out;
    },
    finish() {
      if (finished) return [];
      finished = true;
      buffer += decoder.decode();
      const out: unknown[] = [];
      readLines(out);
      if (buffer !== '') readLine(buffer, out);
      buffer = '';
      endEvent(out);
      return out;
    },
  };
}
