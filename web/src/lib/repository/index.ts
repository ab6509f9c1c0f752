// The repository clients: transport, envelopes, one client per domain, and
// the revision store of the browser-only mode.

export * from './transport';
export * from './envelope';
export * from './base';
export * from './matters';
export * from './documents';
export * from './researchWorkflow';
export * from './clientsBilling';
export * from './settingsGraph';
export * from './timeline';
export * from './artefacts';
export * from './revisionStore';
export * from './openingCause';
export { isBlank } from './checks';
