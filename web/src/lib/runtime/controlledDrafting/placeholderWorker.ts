// The worker that runs the policy's placeholder patterns, one answer per pattern as it finishes,
// so the page can count the ones not done when it ends the worker.
import { scanPatternsInLine, type PatternScanRequest } from './placeholderScan';

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PatternScanRequest>) => void) | null;
  postMessage(value: unknown): void;
};

scope.onmessage = (event) => {
  const { text, patterns } = event.data;
  patterns.forEach((pattern, index) => {
    const [matched] = scanPatternsInLine({ text, patterns: [pattern] });
    scope.postMessage({ index, matched });
  });
  scope.postMessage({ done: true });
};
