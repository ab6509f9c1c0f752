// One set of run services per workspace and feature: the run outbox bridge, the protocol
// client, the redaction gate and the task coordinator over them. The Matter Intelligence and
// controlled-drafting factories each build their own set.
import { invokeNamedCommand } from '../desktopBridge';
import { DESKTOP_VERSION, RuntimeTaskCoordinator, type CoordinatorOptions } from './coordinator';
import { RuntimeProtocolClient } from './protocolClient';
import { RedactionGate } from './redactionGate';
import { RunOutboxBridge, type OutboxInvoke } from './runOutboxBridge';

export interface RuntimeRunServicesOptions {
  workspacePath: string;
  /** The cloud service origin. */
  cloudUrl: string;
  /** Answers the signed-in user's access token; asked afresh for every request. */
  credential: () => Promise<string>;
  /** The host's timed invoke; the page's own by default. */
  invoke?: OutboxInvoke;
  fetch?: typeof fetch;
  timeoutMs?: number;
  desktopVersion?: string;
  coordinator?: CoordinatorOptions;
}

export interface RuntimeRunServices {
  bridge: RunOutboxBridge;
  client: RuntimeProtocolClient;
  gate: RedactionGate;
  coordinator: RuntimeTaskCoordinator;
}

export function createRuntimeRunServices(options: RuntimeRunServicesOptions): RuntimeRunServices {
  const invoke: OutboxInvoke = options.invoke ?? ((command, args) => invokeNamedCommand(command, args));
  const bridge = new RunOutboxBridge(options.workspacePath, invoke);
  const client = new RuntimeProtocolClient(
    { baseUrl: options.cloudUrl, fetch: options.fetch, timeoutMs: options.timeoutMs },
    { credential: () => options.credential() },
  );
  const gate = new RedactionGate();
  const coordinator = new RuntimeTaskCoordinator(
    bridge,
    client,
    gate,
    options.desktopVersion ?? DESKTOP_VERSION,
    options.coordinator,
  );
  return { bridge, client, gate, coordinator };
}
