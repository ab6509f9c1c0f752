// The headless command runner as a test host: one process per test file, its calls answered
// in order, its event lines skipped. For tests that send the clients' envelopes to the real
// native reader on a real encrypted workspace.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

export const RUNNER = process.env.PELMIRAN_INVOKE ?? resolve(process.cwd(), '../build/bin/pelmiran-invoke');

export type Answer = { ok: unknown } | { error: unknown };

export class Runner {
  private readonly child: ChildProcessWithoutNullStreams;
  private readonly waiting: ((answer: Answer) => void)[] = [];

  constructor(home: string) {
    this.child = spawn(RUNNER, ['--memory-keystore'], {
      env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, '.local/share') },
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.child.stderr.resume();
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const answer = JSON.parse(line) as Answer & { event?: string };
      if ('event' in answer) return;
      this.waiting.shift()?.(answer);
    });
  }

  call(command: string, args: Record<string, unknown>): Promise<Answer> {
    return new Promise((done) => {
      this.waiting.push(done);
      this.child.stdin.write(JSON.stringify({ command, args, window: 'main' }) + '\n');
    });
  }

  /** Records `path` as picked in this window's save dialog (the runner's stand-in for the dialog). */
  grantSave(path: string): Promise<Answer> {
    return new Promise((done) => {
      this.waiting.push(done);
      this.child.stdin.write(JSON.stringify({ grant: path, dialog: 'save' }) + '\n');
    });
  }

  close() {
    this.child.stdin.end();
  }
}
