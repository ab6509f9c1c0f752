// A response body that a test feeds piece by piece, to play a streaming service: pieces arrive
// when the test pushes them, `fail` drops the connection, and `state.cancelled` shows whether the
// reader closed it.

const encoder = new TextEncoder();

export function controlledBody(status = 200) {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const state = { cancelled: false };
  const body = new ReadableStream<Uint8Array>({
    start(c) {
      controller = c;
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return {
    response: new Response(body, { status }),
    push: (text: string) => controller.enqueue(encoder.encode(text)),
    close: () => controller.close(),
    fail: () => controller.error(new TypeError('network connection lost')),
    state,
  };
}
