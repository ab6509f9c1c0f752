// The zip archive of a Word document. Each part is deflated by the platform's own compressor
// (CompressionStream, in its gzip form, whose trailer carries the CRC-32 the archive records),
// or by fflate where the platform has none; the archive's records are written here. A large
// draft's document part is several megabytes of XML: deflated in script it costs more than the
// rest of the export together.

/** A part's content: its bytes, or its text in pieces (encoded as UTF-8 a batch at a time). */
export type PartContent = Uint8Array | readonly string[];

interface Deflated {
  data: Uint8Array;
  crc: number;
  size: number;
}

// Pieces are joined into batches of about this many characters before they are encoded, so a
// many-megabyte part never exists as one string or one array of bytes.
const BATCH = 1 << 17;
const MAX_32 = 0xffffffff;

function* encoded(content: PartContent): Generator<Uint8Array> {
  if (content instanceof Uint8Array) {
    yield content;
    return;
  }
  const encoder = new TextEncoder();
  let batch: string[] = [];
  let length = 0;
  for (const piece of content) {
    batch.push(piece);
    length += piece.length;
    if (length >= BATCH) {
      yield encoder.encode(batch.join(''));
      batch = [];
      length = 0;
    }
  }
  if (batch.length) yield encoder.encode(batch.join(''));
}

function concat(chunks: readonly Uint8Array[]): Uint8Array {
  if (chunks.length === 1) return chunks[0];
  const out = new Uint8Array(chunks.reduce((sum, chunk) => sum + chunk.length, 0));
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

/** The deflate stream, CRC-32 and length held in one gzip member. */
function fromGzip(member: Uint8Array, size: number): Deflated {
  const fail = () => new Error('The document could not be compressed');
  if (member.length < 18 || member[0] !== 0x1f || member[1] !== 0x8b || member[2] !== 8) throw fail();
  const flags = member[3];
  let at = 10;
  if (flags & 4) at += 2 + (member[at] | (member[at + 1] << 8));
  for (const flag of [8, 16]) {
    if (!(flags & flag)) continue;
    while (at < member.length && member[at] !== 0) at += 1;
    at += 1;
  }
  if (flags & 2) at += 2;
  const end = member.length - 8;
  if (at > end) throw fail();
  const view = new DataView(member.buffer, member.byteOffset, member.byteLength);
  if (view.getUint32(end + 4, true) !== size >>> 0) throw fail();
  return { data: member.subarray(at, end), crc: view.getUint32(end, true), size };
}

/** The part through the platform's compressor, or null where it has no gzip compressor. */
async function deflateNative(content: PartContent): Promise<Deflated | null> {
  let stream: CompressionStream;
  try {
    stream = new CompressionStream('gzip');
  } catch {
    return null;
  }
  const reading = (async () => {
    const reader = stream.readable.getReader();
    const chunks: Uint8Array[] = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return concat(chunks);
      chunks.push(value);
    }
  })();
  const writer = stream.writable.getWriter();
  let size = 0;
  try {
    for (const chunk of encoded(content)) {
      size += chunk.length;
      await writer.ready;
      // A failed write also fails the close below, which is awaited.
      writer.write(chunk as BufferSource).catch(() => undefined);
    }
    await writer.close();
  } catch (error) {
    reading.catch(() => undefined);
    throw error;
  }
  return fromGzip(await reading, size);
}

async function deflatePart(content: PartContent): Promise<Deflated> {
  if (typeof CompressionStream === 'function') {
    const deflated = await deflateNative(content);
    if (deflated) return deflated;
  }
  const { gzipSync } = await import('fflate');
  const bytes = concat([...encoded(content)]);
  return fromGzip(gzipSync(bytes), bytes.length);
}

/** A date and time as the archive's records hold them (local time, two-second steps). */
function dosTime(date: Date): number {
  const year = Math.min(Math.max(date.getFullYear(), 1980), 2107) - 1980;
  return (
    ((year << 25) |
      ((date.getMonth() + 1) << 21) |
      (date.getDate() << 16) |
      (date.getHours() << 11) |
      (date.getMinutes() << 5) |
      (date.getSeconds() >> 1)) >>>
    0
  );
}

/** The zip archive of the parts, deflated, in the order given. */
export async function zipParts(
  parts: readonly (readonly [name: string, content: PartContent])[],
  modified: Date = new Date(),
): Promise<Uint8Array> {
  const deflated = await Promise.all(parts.map(([, content]) => deflatePart(content)));
  const encoder = new TextEncoder();
  const names = parts.map(([name]) => encoder.encode(name));
  const time = dosTime(modified);
  const entries = deflated.length;
  let local = 0;
  let central = 0;
  deflated.forEach((part, i) => {
    local += 30 + names[i].length + part.data.length;
    central += 46 + names[i].length;
  });
  if (local > MAX_32 || entries > 0xffff || deflated.some((part) => part.size > MAX_32))
    throw new Error('The document is too large for its archive');
  const out = new Uint8Array(local + central + 22);
  const view = new DataView(out.buffer);
  const offsets: number[] = [];
  let at = 0;
  // The fields a local and a central record share, from "version needed" to the name's length.
  const common = (part: Deflated, name: Uint8Array) => {
    view.setUint16(at, 20, true);
    view.setUint16(at + 2, 0, true);
    view.setUint16(at + 4, 8, true);
    view.setUint32(at + 6, time, true);
    view.setUint32(at + 10, part.crc, true);
    view.setUint32(at + 14, part.data.length, true);
    view.setUint32(at + 18, part.size, true);
    view.setUint16(at + 22, name.length, true);
    view.setUint16(at + 24, 0, true);
    at += 26;
  };
  deflated.forEach((part, i) => {
    offsets.push(at);
    view.setUint32(at, 0x04034b50, true);
    at += 4;
    common(part, names[i]);
    out.set(names[i], at);
    at += names[i].length;
    out.set(part.data, at);
    at += part.data.length;
  });
  const centralStart = at;
  deflated.forEach((part, i) => {
    view.setUint32(at, 0x02014b50, true);
    view.setUint16(at + 4, 20, true);
    at += 6;
    common(part, names[i]);
    // Comment length, disk, internal and external attributes are zero.
    view.setUint32(at + 10, offsets[i], true);
    at += 14;
    out.set(names[i], at);
    at += names[i].length;
  });
  view.setUint32(at, 0x06054b50, true);
  view.setUint16(at + 8, entries, true);
  view.setUint16(at + 10, entries, true);
  view.setUint32(at + 12, at - centralStart, true);
  view.setUint32(at + 16, centralStart, true);
  return out;
}
