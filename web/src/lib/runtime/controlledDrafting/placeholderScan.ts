// Matching the policy's forbidden placeholder patterns over a result's text. The patterns come
// from the organisation's configuration and the text can be 10 MiB, so a slow pattern would
// freeze the page's only thread: where the engine has workers the patterns run in a dedicated
// module worker that is ended after the time limit, and a pattern not done by then counts as
// matched (the result is refused rather than waited for). Without workers (the unit tests) they
// run in line.
export const PLACEHOLDER_SCAN_LIMIT_MS = 2_000;

export interface PatternScanRequest {
  text: string;
  patterns: readonly string[];
}

/** One answer per pattern, in order: matched, or not; a pattern that does not compile matches nothing. */
export function scanPatternsInLine({ text, patterns }: PatternScanRequest): boolean[] {
  return patterns.map((pattern) => {
    let expression: RegExp;
    try {
      expression = new RegExp(pattern, 'iu');
    } catch {
      return false;
    }
    return expression.test(text);
  });
}

export type PatternScanner = (request: PatternScanRequest) => Promise<boolean[]>;

function scanInWorker(request: PatternScanRequest, limitMs: number): Promise<boolean[]> {
  return new Promise((resolve) => {
    const answers: (boolean | undefined)[] = request.patterns.map(() => undefined);
    let worker: Worker;
    try {
      worker = new Worker(new URL('./placeholderWorker.ts', import.meta.url), { type: 'module' });
    } catch {
      // A page that may not start workers refuses rather than scanning on its own thread.
      resolve(request.patterns.map(() => true));
      return;
    }
    const finish = () => {
      clearTimeout(timer);
      worker.terminate();
      resolve(answers.map((answer) => answer ?? true));
    };
    const timer = setTimeout(finish, limitMs);
    worker.onmessage = (event: MessageEvent<{ index: number; matched: boolean } | { done: true }>) => {
      const data = event.data;
      if ('done' in data) finish();
      else answers[data.index] = data.matched;
    };
    worker.onerror = finish;
    worker.postMessage(request);
  });
}

/** The scanner of this engine: a worker with the time limit where workers exist, else in line. */
export function createPatternScanner(limitMs = PLACEHOLDER_SCAN_LIMIT_MS): PatternScanner {
  return async (request) => {
    if (request.patterns.length === 0) return [];
    if (typeof Worker === 'undefined') return scanPatternsInLine(request);
    return scanInWorker(request, limitMs);
  };
}
