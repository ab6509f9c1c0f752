// The conversation the Copilot panel shows, for the end-to-end test door: the panel publishes
// it here whenever it changes, and the door reads it back as JSON. Nothing else reads it.
let active: unknown = null;

export function publishActiveCopilotConversation(conversation: unknown) {
  active = conversation ?? null;
}

export function activeCopilotConversation(): unknown {
  return active;
}
