// The evidence-tag strip: one button per citation of the matter, each inserting a reference chip.
import type { MatterCitation } from '../../../../lib/drafting';

const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');

/** A citation's tag: its title, else its case name, else its act (or "Authority") and section. */
export function evidenceTagText(citation: MatterCitation): string {
  const name =
    text(citation.title) ||
    text(citation.caseName) ||
    `${text(citation.act) || 'Authority'} ${text(citation.section)}`.trim();
  return `[${name}]`;
}

export function EvidenceStrip({
  citations,
  onInsert,
}: {
  citations: readonly MatterCitation[];
  onInsert: (tag: string) => void;
}) {
  return (
    <section className="ws-draft-evidence" aria-label="Evidence Tags">
      {citations.length === 0 ? (
        <p className="ws-draft-evidence__empty">
          No verified matter citations are available. Add a citation to the matter first.
        </p>
      ) : (
        <>
          <span className="ws-draft-evidence__label">Insert Tag:</span>
          {citations.map((citation, index) => {
            const tag = evidenceTagText(citation);
            return (
              <button
                key={String(citation.id ?? index)}
                type="button"
                className="qx-button qx-button--ghost qx-button--sm ws-draft-evidence__tag"
                // Pressing must not take the selection out of the editor.
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => onInsert(tag)}
              >
                {tag}
              </button>
            );
          })}
        </>
      )}
    </section>
  );
}
