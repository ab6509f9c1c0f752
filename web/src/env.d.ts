/// <reference types="vite/client" />
// Values the build writes into the page (vite.config.ts).
declare const __PELMIRAN_BUILD_SETTINGS__: Record<string, string>;
declare const __PELMIRAN_E2E_BUILD__: boolean;
declare const __PELMIRAN_SYSTEM_PACKAGE__: boolean;
/** The application version of config/app.json. */
declare const __PELMIRAN_APP_VERSION__: string;

/** The rows of the code correspondence file, checked when the page is built (vite.config.ts). */
declare module '*/criminal-law-correspondence.csv' {
  const rows: readonly {
    oldAct: 'IPC' | 'CrPC' | 'IEA';
    oldSection: string;
    oldTitle: string;
    newAct: 'BNS' | 'BNSS' | 'BSA';
    newSection: string;
    newTitle: string;
    relationship: 'same' | 'modified' | 'merged' | 'split' | 'omitted';
    sources: readonly string[];
    confidence: 'high' | 'medium' | 'low';
  }[];
  export default rows;
}
