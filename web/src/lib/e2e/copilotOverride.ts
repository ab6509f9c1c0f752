// What the end-to-end test door may put in place of the Copilot in the real page: a service
// maker the composition root builds the Copilot slot from instead of its own (a stand-in that
// yields proposals, or one that fails to build), and the shell's opener of the artifact centre,
// which the sidebar never reaches by itself. In every other build these do nothing and answer
// nothing, and the bundler drops the calls.

/** Builds the Copilot service; throwing turns the Copilot off as a failed composition does. */
export type CopilotServiceMaker = () => unknown;

let maker: CopilotServiceMaker | null = null;
const listeners = new Set<() => void>();
let opener: ((artifact: unknown) => void) | null = null;

/** The door's maker, or null for the page's own Copilot. */
export function copilotServiceOverride(): CopilotServiceMaker | null {
  return __PELMIRAN_E2E_BUILD__ ? maker : null;
}

export function subscribeCopilotServiceOverride(listener: () => void): () => void {
  if (!__PELMIRAN_E2E_BUILD__) return () => undefined;
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function setCopilotServiceOverride(next: CopilotServiceMaker | null) {
  if (!__PELMIRAN_E2E_BUILD__) return;
  maker = next;
  for (const listener of [...listeners]) listener();
}

/** The shell hands over how it opens an artifact tab; answers the removal. */
export function exposeCopilotArtifactOpener(open: (artifact: unknown) => void): () => void {
  if (!__PELMIRAN_E2E_BUILD__) return () => undefined;
  opener = open;
  return () => {
    if (opener === open) opener = null;
  };
}

/** Opens `artifact` in the shell's artifact centre; false while no shell is mounted. */
export function openCopilotArtifact(artifact: unknown): boolean {
  if (!__PELMIRAN_E2E_BUILD__ || !opener) return false;
  opener(artifact);
  return true;
}
