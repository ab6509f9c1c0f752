// The body face of the PDFs the lawyer saves (drafts, invoices, controlled drafts): one of the
// installed faces that print Latin text, listed by the host. Characters the face lacks (a
// client's name in Tamil, the rupee sign) still come from the installed face that has them.
import { useEffect, useState } from 'react';

import { isDesktop, listDocumentFonts } from '../../../lib/desktopBridge';
import { DOCUMENT_FONT_SETTING_KEY } from '../../../lib/documentLayout';
import { Field } from '../ui/Field';
import type { SaveSetting } from './useSettingField';

const DEFAULT_FACE = 'Noto Serif';

export default function DocumentFontSetting({ id, value, save }: { id: string; value: string; save: SaveSetting }) {
  const [faces, setFaces] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!isDesktop()) return;
    let live = true;
    void listDocumentFonts().then((answer) => {
      if (!live) return;
      if (answer.ok && answer.data) setFaces(answer.data.families);
      else setError('The installed fonts could not be listed; documents use Noto Serif.');
    });
    return () => {
      live = false;
    };
  }, []);

  const chosen = value.trim() || DEFAULT_FACE;
  // A face chosen earlier and since removed stays listed, so the choice shows as it is stored.
  const choices = faces ? (faces.includes(chosen) ? faces : [chosen, ...faces]) : [chosen];
  return (
    <Field
      id={id}
      label="Typeface of saved PDFs"
      hint="Drafts, invoices and controlled drafts are set in this face; letters it lacks come from an installed face that has them."
      error={error}
    >
      {(control) => (
        <select
          {...control}
          className="qx-select"
          value={chosen}
          disabled={faces === null && !error}
          aria-busy={faces === null && !error ? true : undefined}
          onChange={(event) => void save(DOCUMENT_FONT_SETTING_KEY, event.target.value)}
        >
          {choices.map((face) => (
            <option key={face} value={face}>
              {face === DEFAULT_FACE ? `${face} (default)` : face}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}
