// One profile field of the settings drawer. The field keeps its own text: it is saved 400 ms
// after the last change and when the field loses focus, one save at a time and always with the
// latest text, so quick typing never sends two writes against one revision. A value the store
// brings (a reload after a conflict, another window's change) replaces the field's text only
// when nothing typed here is still unsaved.
import { useCallback, useEffect, useRef, useState } from 'react';

export const SETTING_SAVE_DELAY_MS = 400;

export type SaveSetting = (key: string, value: string) => Promise<{ ok: boolean; error?: string }>;

export function useSettingField(key: string, storeValue: string, save: SaveSetting) {
  const [text, setTextState] = useState(storeValue);
  const latest = useRef(storeValue);
  // The text the repository is known to hold.
  const saved = useRef(storeValue);
  const inFlight = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const saveRef = useRef(save);
  saveRef.current = save;

  const flush = useCallback(async () => {
    clearTimeout(timer.current);
    timer.current = undefined;
    if (inFlight.current || latest.current === saved.current) return;
    inFlight.current = true;
    const value = latest.current;
    try {
      const answer = await saveRef.current(key, value);
      if (answer.ok) saved.current = value;
    } finally {
      inFlight.current = false;
    }
    // Typed while that save ran, saved or refused: the newest text goes next (a refused text
    // typed no further waits for the next change or for the field to lose focus).
    if (latest.current !== value) void flush();
  }, [key]);

  useEffect(() => {
    if (inFlight.current || latest.current !== saved.current) return;
    saved.current = storeValue;
    latest.current = storeValue;
    setTextState(storeValue);
  }, [storeValue]);

  // Closing the drawer right after typing still saves what was typed.
  useEffect(
    () => () => {
      clearTimeout(timer.current);
      if (!inFlight.current && latest.current !== saved.current) void saveRef.current(key, latest.current);
    },
    [key],
  );

  const setText = useCallback(
    (value: string) => {
      latest.current = value;
      setTextState(value);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => void flush(), SETTING_SAVE_DELAY_MS);
    },
    [flush],
  );

  return { text, setText, onBlur: () => void flush() };
}
