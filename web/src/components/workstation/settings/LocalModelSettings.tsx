// The Copilot's model choice in Workstation Settings: the maker's legal agent, or a model server
// on this computer that speaks the OpenAI chat-completions protocol (llama.cpp, Ollama). The
// address is checked before it is kept; the server's optional key goes to the system keychain.
import { useState } from 'react';

import { storeProviderKey } from '../../../lib/desktopBridge';
import {
  LOCAL_MODEL_KEY_PROVIDER,
  localModelUrlProblem,
  readLocalModelSettings,
  saveLocalModelSettings,
  type CopilotProvider,
  type LocalModelSettings as Settings,
} from '../../../lib/copilot/localModel';
import { Button } from '../ui/Button';
import { Field, SelectField } from '../ui/Field';

// Where the Copilot's answers come from; with AI features local only, the cloud agent is not
// offered.
const PROVIDER_CHOICES = [
  { value: 'agent', label: 'Pelmiran legal agent (cloud)' },
  { value: 'local_model', label: 'Local model (OpenAI-compatible)' },
];

export default function LocalModelSettings({
  idBase,
  localOnly,
  onMessage,
}: {
  idBase: string;
  /** "Local only" is set: the cloud agent is not offered. */
  localOnly: boolean;
  onMessage: (text: string, type: 'success' | 'error') => void;
}) {
  const [settings, setSettings] = useState<Settings>(() => readLocalModelSettings());
  const [key, setKey] = useState('');
  const problem = localModelUrlProblem(settings.baseUrl);
  const provider: CopilotProvider = localOnly ? 'local_model' : settings.provider;

  const keep = (next: Settings) => {
    setSettings(next);
    if (!localModelUrlProblem(next.baseUrl)) saveLocalModelSettings(next);
  };
  const saveKey = async () => {
    const answer = await storeProviderKey(LOCAL_MODEL_KEY_PROVIDER, key.trim());
    if (answer.ok) {
      setKey('');
      onMessage('The local model key is kept in the system keychain.', 'success');
    } else onMessage(`The key could not be kept: ${answer.error ?? 'the keychain refused it.'}`, 'error');
  };

  return (
    <fieldset className="ws-settings__local-model">
      <legend className="qx-field__label">Copilot model</legend>
      <SelectField
        id={`${idBase}-copilot-provider`}
        label="Answers come from"
        value={provider}
        onChange={(chosen) => keep({ ...settings, provider: chosen as CopilotProvider })}
        choices={localOnly ? PROVIDER_CHOICES.filter((choice) => choice.value !== 'agent') : PROVIDER_CHOICES}
      />
      {provider === 'local_model' && (
        <>
          <Field
            id={`${idBase}-local-url`}
            label="Server address"
            hint="llama.cpp: http://127.0.0.1:8080/v1 · Ollama: http://localhost:11434/v1"
            error={problem}
          >
            {(control) => (
              <input
                {...control}
                className="qx-input"
                value={settings.baseUrl}
                spellCheck={false}
                onChange={(event) => keep({ ...settings, provider, baseUrl: event.target.value })}
              />
            )}
          </Field>
          <Field
            id={`${idBase}-local-name`}
            label="Model name"
            error={settings.model.trim() ? null : 'Enter the model the server runs, as llama3.1 or qwen2.5:7b.'}
          >
            {(control) => (
              <input
                {...control}
                className="qx-input"
                value={settings.model}
                spellCheck={false}
                onChange={(event) => keep({ ...settings, provider, model: event.target.value })}
              />
            )}
          </Field>
          <Field id={`${idBase}-local-key`} label="Server key (optional)">
            {(control) => (
              <input
                {...control}
                className="qx-input"
                type="password"
                autoComplete="off"
                value={key}
                onChange={(event) => setKey(event.target.value)}
              />
            )}
          </Field>
          <Button size="sm" disabled={!key.trim()} onClick={() => void saveKey()}>
            Keep key in keychain
          </Button>
        </>
      )}
    </fieldset>
  );
}
