// The page's start: prepare the document, decide what reaches the console, and render the
// application behind its gate.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import './styles/index.css';
import { AppGate } from './app/AppGate';
import { prepareDocument } from './app/theme';
import { installConsoleHandling } from './app/console';
import { AuthProvider } from './lib/auth/AuthProvider';
import { installTestDoor } from './lib/e2e/testDoor';

prepareDocument(document.documentElement);
installConsoleHandling(import.meta.env.DEV);
if (__PELMIRAN_E2E_BUILD__) installTestDoor(window);

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AuthProvider>
        <AppGate />
      </AuthProvider>
    </StrictMode>,
  );
}
