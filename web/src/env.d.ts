/// <reference types="vite/client" />
// Values the build writes into the page (vite.config.ts).
declare const __PELMIRAN_BUILD_SETTINGS__: Record<string, string>;
declare const __PELMIRAN_E2E_BUILD__: boolean;
declare const __PELMIRAN_SYSTEM_PACKAGE__: boolean;
/** The application version of config/app.json. */
declare const __PELMIRAN_APP_VERSION__: string;
