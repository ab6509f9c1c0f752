// The picture of one page as it was scanned, drawn by the host from the stored file, shown
// beside the text recognised from it. Held only while it is shown.
import { useEffect, useState } from 'react';

import { getDocumentPageImage, type DocumentPageImage } from '../../../lib/desktopBridge';

type Loaded = { state: 'loading' } | { state: 'ready'; image: DocumentPageImage } | { state: 'failed'; error: string };

export function PageImage({
  workspacePath,
  versionId,
  page,
  documentName,
}: {
  workspacePath: string;
  versionId: string;
  page: number;
  documentName: string;
}) {
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });
  useEffect(() => {
    let current = true;
    setLoaded({ state: 'loading' });
    void getDocumentPageImage(workspacePath, versionId, page).then((answer) => {
      if (!current) return;
      if (answer.ok && answer.data) setLoaded({ state: 'ready', image: answer.data });
      else setLoaded({ state: 'failed', error: answer.error ?? 'unknown error' });
    });
    return () => {
      current = false;
    };
  }, [workspacePath, versionId, page]);

  if (loaded.state === 'loading')
    return (
      <p className="dp-note dp-page__image" role="status">
        Loading page image...
      </p>
    );
  if (loaded.state === 'failed')
    return (
      <p className="dp-note dp-page__image" role="alert">
        The page image could not be shown: {loaded.error}
      </p>
    );
  const { image } = loaded;
  return (
    <figure className="dp-page__image">
      <img
        src={image.dataUrl}
        width={image.width || undefined}
        height={image.height || undefined}
        alt={`Page ${page} of ${documentName} as scanned`}
      />
    </figure>
  );
}
