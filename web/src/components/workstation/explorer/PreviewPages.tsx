// The preview text page by page, for a document some of whose pages were recognised from a
// scan: each such page says so with the engine's confidence, and shows its scanned picture
// beside its text on request, so a misreading can be checked against the paper.
import { useEffect, useRef, useState } from 'react';
import { Image as ImageIcon } from 'lucide-react';

import { PageImage } from './PageImage';
import {
  LOW_CONFIDENCE_PERCENT,
  isRecognised,
  previewSections,
  recognisedMark,
  type PageSource,
} from './recognisedPages';

export interface FoundPassage {
  at: number;
  length: number;
}

function PageText({
  body,
  start,
  end,
  found,
}: {
  body: string;
  start: number;
  end: number;
  found: FoundPassage | null;
}) {
  const markRef = useRef<HTMLElement | null>(null);
  const inside = found !== null && found.at >= start && found.at < end;
  useEffect(() => {
    if (inside) markRef.current?.scrollIntoView?.({ block: 'center' });
  }, [inside, found?.at]);
  if (!inside) return <pre className="dp-text">{body.slice(start, end)}</pre>;
  const stop = Math.min(end, found.at + found.length);
  return (
    <pre className="dp-text">
      {body.slice(start, found.at)}
      <mark ref={markRef} className="dp-highlight">
        {body.slice(found.at, stop)}
      </mark>
      {body.slice(stop, end)}
    </pre>
  );
}

export function PreviewPages({
  body,
  pages,
  found,
  openPage,
  workspacePath,
  versionId,
  documentName,
}: {
  body: string;
  pages: PageSource[];
  found: FoundPassage | null;
  /** A page to bring into view when no passage is marked (a page chosen in the review). */
  openPage?: number;
  workspacePath: string;
  versionId: string;
  documentName: string;
}) {
  const [shown, setShown] = useState<Set<number>>(() => new Set());
  const pageRefs = useRef(new Map<number, HTMLElement>());
  const byPage = new Map(pages.map((entry) => [entry.page, entry]));
  const sections = previewSections(body);

  useEffect(() => {
    setShown(new Set());
  }, [versionId]);
  useEffect(() => {
    if (found || openPage === undefined) return;
    pageRefs.current.get(openPage)?.scrollIntoView?.({ block: 'start' });
  }, [found, openPage, versionId]);

  const toggle = (page: number) =>
    setShown((current) => {
      const next = new Set(current);
      if (next.has(page)) next.delete(page);
      else next.add(page);
      return next;
    });

  return (
    <div className="dp-pages">
      {sections.map((section) => {
        const source = byPage.get(section.page);
        const recognised = source !== undefined && isRecognised(source);
        const low = recognised && source.confidence !== null && source.confidence < LOW_CONFIDENCE_PERCENT;
        const open = recognised && shown.has(section.page);
        return (
          <section
            key={section.page}
            ref={(element) => {
              if (element) pageRefs.current.set(section.page, element);
              else pageRefs.current.delete(section.page);
            }}
            className={`dp-page${open ? ' dp-page--with-image' : ''}`}
            aria-label={`Page ${section.page}`}
          >
            <header className="dp-page__head">
              <span className="dp-page__number">Page {section.page}</span>
              {recognised && (
                <span className={`dp-page__mark${low ? ' dp-page__mark--low' : ''}`}>
                  {recognisedMark(source.confidence)}
                </span>
              )}
              {recognised && (
                <button
                  type="button"
                  className="qx-button qx-button--ghost qx-button--sm dp-page__toggle"
                  aria-expanded={open}
                  onClick={() => toggle(section.page)}
                >
                  <ImageIcon size={14} aria-hidden="true" />
                  {open ? 'Hide page image' : 'Show page image'}
                </button>
              )}
            </header>
            <div className="dp-page__body">
              <PageText body={body} start={section.start} end={section.end} found={found} />
              {open && (
                <PageImage
                  workspacePath={workspacePath}
                  versionId={versionId}
                  page={section.page}
                  documentName={documentName}
                />
              )}
            </div>
          </section>
        );
      })}
    </div>
  );
}
