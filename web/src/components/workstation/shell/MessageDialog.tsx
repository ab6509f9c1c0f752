// The Help menu's message dialogs: About, and Check for Updates, which asks the host updater
// and says what it found (an update found is installed at the next start). A copy installed as
// a system package is updated by the package manager: both dialogs say so and nothing is asked.
import { unableTo } from '../../../lib/plainWords';
import { COPILOT_SETTINGS, type CopilotSettings } from '../../../lib/copilot/copilotSettings';
import { PROVIDER_NAMES, isProviderConfigured } from '../../../lib/copilot/providerKeys';
import { useEffect, useState } from 'react';

import { checkForUpdate, SYSTEM_PACKAGE_UPDATES, updatesFromSystemPackages } from '../../../lib/updater';
import { Button } from '../ui/Button';
import { Modal } from '../ui/Modal';

export type MessageDialogKind = 'about' | 'updates';

export const APP_VERSION: string = __PELMIRAN_APP_VERSION__;
export const CHECKING_TEXT = 'Checking for updates...';

export function upToDateText(version = APP_VERSION): string {
  return `You are running the latest version of Pelmiran Workstation (v${version}). All modules are up to date.`;
}

function UpdateCheck() {
  const packaged = updatesFromSystemPackages();
  const [text, setText] = useState<string | null>(packaged ? SYSTEM_PACKAGE_UPDATES : null);
  useEffect(() => {
    if (packaged) return;
    let live = true;
    void checkForUpdate().then((result) => {
      if (!live) return;
      if (result.available)
        setText(`Version ${result.version} is available. It will be installed the next time Pelmiran starts.`);
      else if (result.error) setText(unableTo('check for updates', result.error));
      else setText(upToDateText());
    });
    return () => {
      live = false;
    };
  }, [packaged]);
  return (
    <p className="ws-message__line" role="status" aria-busy={text === null}>
      {text ?? CHECKING_TEXT}
    </p>
  );
}

/** The AI services this build is set up to use, by name; empty when none is. */
export function configuredAiProviders(settings: CopilotSettings = COPILOT_SETTINGS): string[] {
  const names = (['gemini', 'nim'] as const)
    .filter((provider) => isProviderConfigured(settings, provider))
    .map((provider) => PROVIDER_NAMES[provider]);
  if (settings.agentEndpoint !== '') names.unshift('the Pelmiran legal research service');
  return names;
}

export default function MessageDialog({
  kind,
  onClose,
  aiProviders = configuredAiProviders(),
}: {
  kind: MessageDialogKind;
  onClose: () => void;
  aiProviders?: readonly string[];
}) {
  return (
    <Modal
      open
      onClose={onClose}
      title={kind === 'about' ? 'About Pelmiran Workstation' : 'Check for Updates'}
      className="ws-message"
      footer={
        <Button variant="primary" onClick={onClose}>
          OK
        </Button>
      }
    >
      {kind === 'about' ? (
        <div className="ws-message__lines">
          <p className="ws-message__line ws-message__line--strong">Pelmiran Workstation</p>
          <p className="ws-message__line">Local-first legal intelligence workstation</p>
          <p className="ws-message__line">Version {APP_VERSION}</p>
          {aiProviders.length > 0 && <p className="ws-message__line">AI assistant: {aiProviders.join(', ')}.</p>}
          {updatesFromSystemPackages() && <p className="ws-message__line">{SYSTEM_PACKAGE_UPDATES}</p>}
        </div>
      ) : (
        <UpdateCheck />
      )}
    </Modal>
  );
}
