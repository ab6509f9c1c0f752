// The answer-cleaning benchmark's figures (web/src/lib/copilot/answerCleaning.bench.ts), from
// the same Vitest report as the other web benchmarks. Each group is one input; its benchmarks
// are "<function> 1MB" and "<function> 2MB", and "baseline" is one plain regex pass over the same
// text. For each function: its time at 1 MB, that time over the baseline's (goal <= 25), and its
// 2 MB time over its 1 MB time (goal <= 2.3; linear is 2). Times are the fastest sample: the work is
// deterministic, so slower samples only add collector and scheduler noise.

export function printAnswerCleaningRatios(report) {
  const rows = [];
  let worstRatio = 0;
  let worstScale = 0;
  for (const file of report.files) {
    if (!file.filepath.endsWith('answerCleaning.bench.ts')) continue;
    for (const group of file.groups) {
      const input = group.fullName.split(' > ').slice(1).join(' > ');
      const times = new Map();
      for (const bench of group.benchmarks) {
        const match = /^(.*) (\d)MB$/.exec(bench.name);
        if (!match) continue;
        if (!times.has(match[1])) times.set(match[1], {});
        times.get(match[1])[match[2]] = bench.min;
      }
      const base = times.get('baseline')?.['1'];
      for (const [fn, t] of times) {
        const ratio = t['1'] / base;
        const scale = t['2'] / t['1'];
        if (fn !== 'baseline') {
          worstRatio = Math.max(worstRatio, ratio);
          worstScale = Math.max(worstScale, scale);
        }
        rows.push([input, fn, t['1'], ratio, scale]);
      }
    }
  }
  if (rows.length === 0) return undefined;
  const pad = (text, width) => String(text).padEnd(width);
  const num = (value, width, digits) => value.toFixed(digits).padStart(width);
  console.log();
  console.log(`${pad('answer cleaning: input', 32)} ${pad('function', 26)} ${'1 MB (ms)'.padStart(10)} ${'x plain pass'.padStart(13)} ${'2 MB / 1 MB'.padStart(12)}`);
  for (const [input, fn, ms, ratio, scale] of rows) {
    console.log(`${pad(input, 32)} ${pad(fn, 26)} ${num(ms, 10, 3)} ${num(ratio, 13, 2)} ${num(scale, 12, 2)}`);
  }
  console.log(`answer cleaning worst: ${worstRatio.toFixed(2)}x the plain pass (goal <= 25); 2 MB / 1 MB ${worstScale.toFixed(2)} (goal <= 2.3)`);
  return worstScale;
}
