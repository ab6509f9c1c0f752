// The drafting core: pure modules without React, shared by the pad, the shell, the review
// and export code and the matter store.
export * from './draftHtml';
export * from './draftProfiles';
export * from './clauseLibrary';
export * from './draftHistory';
export * from './draftQualityAudit';
export * from './draftCompare';
export * from './draftSurface';
export * from './draftRecovery';
export * from './draftExport';
