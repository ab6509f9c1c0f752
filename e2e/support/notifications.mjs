// The session bus's notification service for the end-to-end files: a small server
// (notification_server.py) that takes the bus name and records every notification the host
// sends, one JSON line each, in a file the test reads.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const server = path.join(path.dirname(fileURLToPath(import.meta.url)), 'notification_server.py');

/** Starts the service recording into `logFile`, once it has the bus name. */
export async function startNotificationServer(logFile) {
  const child = spawn('/usr/bin/python3', [server, logFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the notification service ended with ${code}`)));
  });
  return {
    /** Every notification recorded so far, oldest first. */
    received() {
      try {
        return fs
          .readFileSync(logFile, 'utf8')
          .split('\n')
          .filter(Boolean)
          .map((line) => JSON.parse(line));
      } catch {
        return [];
      }
    },
    stop() {
      child.kill('SIGTERM');
    },
  };
}
