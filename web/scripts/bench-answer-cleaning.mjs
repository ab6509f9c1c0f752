// Benchmark of answer cleaning in Node, run by scripts/bench: each function against one plain
// regex pass over the same text, at 1 MB and 2 MB, for a realistic pleading and for texts built
// to make backtracking patterns blow up. Prints each function's 1 MB time, that time over the
// plain pass's (goal <= 25) and its 2 MB time over its 1 MB time (goal <= 2.3; linear is 2), and
// writes the worst of the last under webAnswerCleaningScale.
//
// The sizes are measured in turn, sample by sample, each sample on a heap just collected: timed
// in blocks, one size after the other, a change of load on the machine or the collection of the
// previous block's garbage fell on one size only, and a linear function read as 5 times slower
// at 2 MB. Each round times both sizes, in alternating order, and the median of the rounds'
// 2 MB / 1 MB ratios counts (the median 1 MB time for the comparison with the plain pass). The
// fastest sample of each size does not: on this shared virtual machine one sample in twenty or
// so takes little more than half the usual time (the processor briefly faster, not the work
// smaller), a short sample is likelier to fall wholly in such a moment than a long one, and so
// the fastest 1 MB sample was such an outlier more often than the fastest 2 MB one: functions
// whose median times are linear read 2.4 to 3.7. Times are the process's processor time.
import { execFileSync } from 'node:child_process';
import { appendFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

import { pageModuleServer } from './bench-support.mjs';

// The collector on the main thread only: after a collection the helper threads' sweeping would
// otherwise still run, on the processors the sample is timed on. The young generation kept at
// one size: shrunk after each collection, it made the 2 MB runs alone pay for scavenges.
const FLAGS = ['--expose-gc', '--single-threaded-gc', '--min-semi-space-size=64', '--max-semi-space-size=64'];
if (!globalThis.gc) {
  execFileSync(process.execPath, [...FLAGS, fileURLToPath(import.meta.url)], { stdio: 'inherit' });
  process.exit(0);
}

const MB = 1024 * 1024;
// At least this many samples of each size, and more while the function's time lasts: on a
// loaded machine a few milliseconds' work needs many samples for one to run undisturbed.
const SAMPLES = Number(process.env.PELMIRAN_BENCH_RUNS ?? 9);
const BUDGET_MS = 1500;
const MAX_ROUNDS = 300;
const collect = globalThis.gc;

const server = await pageModuleServer();
try {
  const cleaning = await server.ssrLoadModule('/src/lib/copilot/answerCleaning.ts');
  const { SAMPLE_ANSWERS } = await server.ssrLoadModule('/src/lib/copilot/sampleMatter.ts');

  // A flat copy: a sliced or concatenated string would make the first pass pay for flattening.
  const repeatTo = (unit, size) => JSON.parse(JSON.stringify(unit.repeat(Math.ceil(size / unit.length)).slice(0, size)));

  // A pleading with the references drafts must lose, repeated, between a chat preamble and
  // closing advice, so every function reads the whole text.
  const PLEADING_UNIT = SAMPLE_ANSWERS.bailApplication.replace(
    'has no criminal antecedents.',
    'has no criminal antecedents (See Document 4, para 2), as the Matter File shows; List of Dates, S.No. 3.',
  );
  const PREAMBLE = 'I have reviewed the matter files. The application follows.\n\n';
  const NOTES = '\n\n---\n\n**Next Steps:** file it with the registry.';
  const INPUTS = {
    pleading: (size) => PREAMBLE + repeatTo(`${PLEADING_UNIT}\n\n`, size - PREAMBLE.length - NOTES.length) + NOTES,
    hashes: (size) => repeatTo('#', size),
    spaces: (size) => `IN THE COURT OF${repeatTo(' ', size - 16)}x`,
    numbers: (size) => repeatTo('1.\n', size),
    see: (size) => repeatTo('(See ', size),
    courts: (size) => repeatTo('IN THE ', size),
  };
  const FUNCTIONS = {
    baseline: (text) => text.replace(/\s+/g, ' '),
    cleanCopilotAnswer: cleaning.cleanCopilotAnswer,
    looksLikeDraft: cleaning.looksLikeDraft,
    splitDraftAnswer: cleaning.splitDraftAnswer,
    separateTrailingNotes: cleaning.separateTrailingNotes,
    cleanDraftText: cleaning.cleanDraftText,
    extractCourtForum: cleaning.extractCourtForum,
    deriveDraftTitle: cleaning.deriveDraftTitle,
    buildDraftHandoffMessage: (text) =>
      cleaning.buildDraftHandoffMessage({
        title: 'Anticipatory Bail Application',
        courtForum: 'IN THE COURT OF SESSIONS',
        docType: 'bail_application',
        preamble: text,
        trailingNotes: text,
      }),
  };

  // The process's processor time, in ms: on a machine shared with other work, the time the
  // function was kept waiting for a processor is not its own.
  const cpuMs = () => {
    const { user, system } = process.cpuUsage();
    return (user + system) / 1000;
  };
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  };
  const timeOnce = (fn, text) => {
    collect();
    const start = cpuMs();
    fn(text);
    return cpuMs() - start;
  };

  const pad = (text, width) => String(text).padEnd(width);
  const num = (value, width, digits) => value.toFixed(digits).padStart(width);
  console.log(
    `${pad('answer cleaning: input', 32)} ${pad('function', 26)} ${'1 MB (ms)'.padStart(10)} ${'x plain pass'.padStart(13)} ${'2 MB / 1 MB'.padStart(12)}`,
  );
  let worstRatio = 0;
  let worstScale = 0;
  for (const [input, make] of Object.entries(INPUTS)) {
    const texts = [make(MB), make(2 * MB)];
    let base;
    for (const [name, fn] of Object.entries(FUNCTIONS)) {
      // Two untimed calls of each size, then rounds of both sizes.
      for (const text of [...texts, ...texts]) fn(text);
      const small = [];
      const scales = [];
      const started = performance.now();
      for (let round = 0; round < MAX_ROUNDS; round += 1) {
        if (round >= SAMPLES && performance.now() - started >= BUDGET_MS) break;
        const times = [0, 0];
        for (const size of round % 2 ? [1, 0] : [0, 1]) times[size] = timeOnce(fn, texts[size]);
        small.push(times[0]);
        scales.push(times[1] / times[0]);
      }
      const oneMb = median(small);
      base ??= oneMb;
      const ratio = oneMb / base;
      const scale = median(scales);
      if (name !== 'baseline') {
        worstRatio = Math.max(worstRatio, ratio);
        worstScale = Math.max(worstScale, scale);
      }
      console.log(`${pad(input, 32)} ${pad(name, 26)} ${num(oneMb, 10, 3)} ${num(ratio, 13, 2)} ${num(scale, 12, 2)}`);
    }
  }
  console.log(
    `answer cleaning worst: ${worstRatio.toFixed(2)}x the plain pass (goal <= 25); 2 MB / 1 MB ${worstScale.toFixed(2)} (goal <= 2.3)`,
  );
  if (process.env.PELMIRAN_BENCH_FIGURES) {
    appendFileSync(process.env.PELMIRAN_BENCH_FIGURES, `webAnswerCleaningScale\t${worstScale}\n`);
  }
} finally {
  await server.close();
}
