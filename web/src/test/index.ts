// The page's test shelf: what the unit tests share, kept out of the product folders. Only
// tests (*.test.ts[x], *.bench.ts) import from here; scripts/lib/import-layers.py refuses a
// product module that does. The end-to-end tests' fixtures, which the runtime tests here also
// read, are e2e/support/runtime/.
//
//   setup.ts               Vitest's setup for every file: the WebSocket for Node, Testing
//                          Library's wait bound, quiet debug lines.
//   host.ts                installHost/removeHost: a stand-in for the host's bridge object that
//                          records each call, answers through the test's handler and delivers
//                          host events.
//   matterRepository.ts    installFakeRepository: an in-memory repository behind that host, read
//                          from the clients' envelopes; `on(key, handler)` replaces an answer.
//   repositoryRunner.ts    the headless command runner as a test host, for the clients'
//                          envelopes against the real native reader on an encrypted workspace.
//   commandFixtures.ts     one call of the real clients for every command kind, with the
//                          envelope each must produce.
//   shellDoubles.tsx       sign-in, workspace and matter doubles to put in place of their
//                          providers with vi.mock, and renderShell over the fake repository.
//   viewKit.tsx            renderView: a matter view inside the real store over the fake
//                          repository, its toast and the commands it sent.
//   copilotStreams.ts      controlledBody: a streamed response the test feeds piece by piece.
//   draftFixtures.ts       seeded hostile nestings, a large draft and adversarial audit text for
//                          the drafting tests and benchmarks.
//   graphFixture.ts        a matter and stored graph reaching every branch of the knowledge
//                          graph, with what it made of them in graphFixture.expected.json.
//   zones.ts               inZones: a block of tests under a given desktop and workspace zone.
//   runtime/memoryRunOutbox.ts    the native run outbox and context commands in memory, with
//                                 the native store's rules (also the Node benchmark's).
//   runtime/draftingServices.ts   a recording double of the artefact commands and the
//                                 controlled-drafting services over the stand-in runtime.
//   runtime/exactSpanAssembler.ts the exact-span context as the native assembler builds it.
export {};
