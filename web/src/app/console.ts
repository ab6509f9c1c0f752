// What reaches the console. A development build (the page on the development server) also posts
// warnings and errors to the loopback log collector; a production build posts nothing. Every
// build drops log, debug and information lines.
const COLLECTOR = 'http://127.0.0.1:9876/log';

function describe(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}\n${value.stack ?? ''}`;
  if (typeof value === 'object' && value !== null) {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

function post(level: string, args: unknown[]) {
  try {
    void fetch(COLLECTOR, {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain' },
      body: `[${level}] ${args.map(describe).join(' ')}`,
    }).catch(() => undefined);
  } catch {
    // a failed post is ignored
  }
}

export function installConsoleHandling(development: boolean, target: Console = console) {
  if (development) {
    const warn = target.warn.bind(target);
    const error = target.error.bind(target);
    target.warn = (...args: unknown[]) => {
      post('WARN', args);
      warn(...args);
    };
    target.error = (...args: unknown[]) => {
      post('ERROR', args);
      error(...args);
    };
    window.addEventListener('unhandledrejection', (event) => {
      const reason: unknown = event.reason;
      if (reason instanceof Error && reason.name === 'AbortError') return;
      post('UNHANDLEDREJECTION', [reason]);
    });
    window.addEventListener('error', (event) => post('WINDOW.ERROR', [event.error ?? event.message]));
  }
  const silent = () => undefined;
  target.log = silent;
  target.debug = silent;
  target.info = silent;
}
