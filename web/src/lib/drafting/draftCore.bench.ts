// Benchmarks of the drafting core, run by scripts/bench (vitest bench): the sanitizer
// against a bare parse of the same text, and the audit against one plain pattern pass.
import { bench, describe } from 'vitest';
import { sanitizeDraftHtml } from './draftHtml';
import { runDraftQualityAudit, type MatterCitation } from './draftQualityAudit';
import { adversarialAuditText, largeDraftHtml } from '../../test/draftFixtures';

const SIZE = 1_500_000;
const draft = largeDraftHtml(SIZE);
// Markup as a word processor pastes it: the same draft with foreign attributes and
// upper-case tags, so the filter has work to do and must re-parse to prove its fixpoint.
const pasted = draft
  .replace(/<p>/g, '<P class="MsoNormal" style="margin:0cm;color:#333">')
  .replace(/<\/p>/g, '</P><!--[if gte mso 9]><xml></xml><![endif]-->');
const anticipatoryDraft = `<h1>Application for anticipatory bail</h1>${draft}`;
const adversarial = adversarialAuditText(1_000_000);
const citations: MatterCitation[] = Array.from({ length: 12 }, (_, index) => ({
  section: String(480 + index),
  act: 'Bharatiya Nagarik Suraksha Sanhita, 2023',
  status: index % 2 ? 'verified' : 'unverified',
  documentId: index % 3 ? `doc-${index}` : null,
}));
const options = { offenceDate: '2026-01-04', citations, annexureManifest: [] };
const sectionPass = (text: string) => {
  let count = 0;
  for (const _ of text.matchAll(/\bsection\b/gi)) count++;
  return count;
};

// A 1.5 MB parse takes seconds under jsdom: a few rounds are enough for a stable ratio.
const parseSettings = { time: 0, warmupIterations: 1, iterations: 4 };
const auditSettings = { time: 2000, warmupIterations: 2, iterations: 10 };

describe('sanitize 1.5 MB draft', () => {
  bench('ours: sanitizeDraftHtml (editor HTML)', () => void sanitizeDraftHtml(draft), parseSettings);
  bench(
    'baseline: DOMParser.parseFromString (editor HTML)',
    () => void new DOMParser().parseFromString(draft, 'text/html'),
    parseSettings,
  );
  bench('ours: sanitizeDraftHtml (pasted markup)', () => void sanitizeDraftHtml(pasted), parseSettings);
  bench(
    'baseline: DOMParser.parseFromString (pasted markup)',
    () => void new DOMParser().parseFromString(pasted, 'text/html'),
    parseSettings,
  );
});

describe('audit', () => {
  bench(
    'ours: runDraftQualityAudit (1.5 MB draft)',
    () => void runDraftQualityAudit(anticipatoryDraft, 'bail_application', options),
    auditSettings,
  );
  bench('baseline: section pattern pass (1.5 MB draft)', () => void sectionPass(anticipatoryDraft), auditSettings);
  bench(
    'ours: runDraftQualityAudit (1 MB adversarial)',
    () => void runDraftQualityAudit(adversarial, 'bail_application', options),
    auditSettings,
  );
  bench('baseline: section pattern pass (1 MB adversarial)', () => void sectionPass(adversarial), auditSettings);
});
