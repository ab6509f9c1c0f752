// @vitest-environment node
// Mapping a legacy matter.json of about 10 MiB at the repository's limits (500 documents and
// 2,000 items in each list, identifiers of 200 bytes, long texts) as the opening does it (read
// the text, map), against reading the same text with JSON.parse alone. scripts/bench prints the
// ratio beside its goal.
import { bench, describe } from 'vitest';

import { mapLegacyMatter } from './legacyMatterImport';

const ID = (prefix: string, i: number) =>
  `${prefix}-${String(i).padStart(8, '0')}-${'x'.repeat(200 - prefix.length - 10)}`;
const TEXT = 'The petitioner was taken into custody on the night of the incident and produced the next day. ';
const documents = Array.from({ length: 500 }, (_, i) => ({
  id: ID('doc', i),
  name: `Annexure ${i}.pdf`,
  path: `/cases/rao/Annexure ${i}.pdf`,
  size: 10_000 + i,
  fingerprint: 'f'.repeat(64),
  mimeType: 'application/pdf',
}));
const items = (make: (i: number) => Record<string, unknown>) => Array.from({ length: 2000 }, (_, i) => make(i));
const content = {
  id: ID('matter', 0),
  name: 'State v. Rao',
  caseNumber: 'CRL.A. 1204/2024',
  court: 'High Court of Bombay',
  files: documents,
  chronology: items((i) => ({
    id: ID('chrono', i),
    documentId: documents[i % 500].id,
    date: '2024-03-02',
    event: TEXT.repeat(6),
    source: 'FIR',
  })),
  citations: items((i) => ({
    id: ID('cite', i),
    section: `S. ${i}`,
    act: 'Bharatiya Nyaya Sanhita, 2023',
    status: 'active',
    changeNote: TEXT,
  })),
  deadlines: items((i) => ({
    id: ID('deadline', i),
    title: `Filing ${i}`,
    dueDate: '2024-04-01',
    notes: TEXT.repeat(2),
  })),
  researchNotes: items((i) => ({ id: ID('note', i), content: TEXT.repeat(5), source: 'SCC Online' })),
  parties: items((i) => ({ id: ID('party', i), name: `Party ${i}`, role: 'Witness', notes: TEXT })),
  witnesses: items((i) => ({
    id: ID('witness', i),
    name: `PW-${i}`,
    associatedPartyId: ID('party', i),
    credibilityScore: (i % 5) + 1,
    statement: TEXT.repeat(3),
  })),
  evidence: items((i) => ({ id: ID('evidence', i), documentId: documents[i % 500].id, description: TEXT.repeat(3) })),
  billingEntries: items((i) => ({ id: ID('bill', i), description: TEXT.repeat(3), hours: 1.5, rate: 5000 })),
};
const text = JSON.stringify(content);
const clientIds = new Set<string>();
export let sink = 0;

describe('legacy matter import', () => {
  bench(`ours: read and map a ${(text.length / 2 ** 20).toFixed(1)} MiB matter.json (10 MiB)`, () => {
    sink = mapLegacyMatter(JSON.parse(text), { clientIds }).evidenceLeftOut;
  });
  bench(`baseline: JSON.parse of the same text (10 MiB)`, () => {
    sink = (JSON.parse(text) as { files: unknown[] }).files.length;
  });
});
