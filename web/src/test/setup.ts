// Node 20 has no WebSocket; the hosted sign-in client's realtime part takes ws's.
// @ts-expect-error ws ships no type declarations here
import WebSocket from 'ws';

const g = globalThis as unknown as { WebSocket?: unknown };
g.WebSocket ??= WebSocket;

// The page drops its debug lines (main.tsx); the tests keep quiet the same way.
console.debug = () => undefined;
