import { configure } from '@testing-library/dom';
// Node 20 has no WebSocket; the hosted sign-in client's realtime part takes ws's.
// @ts-expect-error ws ships no type declarations here
import WebSocket from 'ws';

const g = globalThis as unknown as { WebSocket?: unknown };
g.WebSocket ??= WebSocket;

// Waits for the page are hang bounds, not speed checks: a loaded machine may take seconds to
// render what a quiet one shows at once.
configure({ asyncUtilTimeout: 15_000 });

// The page drops its debug lines (main.tsx); the tests keep quiet the same way.
console.debug = () => undefined;
