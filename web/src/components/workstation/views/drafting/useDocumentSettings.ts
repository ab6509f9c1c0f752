// The draft's document settings (court, case number, parties, the advocate's name and enrolment
// for the headers): derived from the matter and the application settings, kept while the matter
// stays the same, started afresh for another matter, and saved back to where each one lives.
import { useEffect, useMemo, useRef, useState } from 'react';

import {
  defaultDocumentSettings,
  refreshDocumentSettings,
  type DocumentSettings,
  type DocumentSettingsWrites,
} from '../../../../lib/drafting';
import type { MatterCommands } from '../../matter/commands';
import type { useActiveMatter, useNotifications } from '../../matter/MatterProvider';

export function useDocumentSettings(options: {
  matter: ReturnType<typeof useActiveMatter>;
  appSettings: { lawyerName?: unknown; barEnrollment?: unknown };
  commands: Pick<MatterCommands, 'updateMatter' | 'saveAppSetting'>;
  showToast: ReturnType<typeof useNotifications>['showToast'];
}) {
  const { matter, appSettings, commands, showToast } = options;
  const matterId = matter?.id ?? null;
  const settingsSource = useMemo(
    () => ({
      matter: {
        court: matter?.court,
        caseNumber: matter?.caseNumber,
        client: matter?.client,
        opposingParty: matter?.opposingParty,
      },
      app: { lawyerName: appSettings.lawyerName, barEnrollment: appSettings.barEnrollment },
    }),
    [
      matter?.court,
      matter?.caseNumber,
      matter?.client,
      matter?.opposingParty,
      appSettings.lawyerName,
      appSettings.barEnrollment,
    ],
  );
  const [settings, setSettings] = useState<DocumentSettings>(() =>
    defaultDocumentSettings(settingsSource.matter, settingsSource.app),
  );
  const settingsMatter = useRef(matterId);
  useEffect(() => {
    if (settingsMatter.current !== matterId) {
      settingsMatter.current = matterId;
      setSettings(defaultDocumentSettings(settingsSource.matter, settingsSource.app));
    } else {
      setSettings((current) => refreshDocumentSettings(current, settingsSource.matter, settingsSource.app));
    }
  }, [matterId, settingsSource]);

  const defaults = useMemo(() => defaultDocumentSettings(settingsSource.matter, settingsSource.app), [settingsSource]);

  const save = async (next: DocumentSettings, writes: DocumentSettingsWrites) => {
    if (matterId && Object.keys(writes.matter).length > 0) {
      if (!(await commands.updateMatter(matterId, writes.matter))) return false;
    }
    for (const [key, value] of Object.entries(writes.appSettings)) {
      const answer = (await commands.saveAppSetting(key, value)) as { ok?: boolean };
      if (answer && answer.ok === false) return false;
    }
    setSettings(next);
    showToast('Document settings saved', 'success');
    return true;
  };

  return { settings, defaults, save };
}
