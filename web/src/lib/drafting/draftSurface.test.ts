import { sanitizeDraftHtml, sanitizeDraftSurface } from './draftHtml';
import { DraftSurfaceReader, unwrapKeepingSelection } from './draftSurface';
import { randomHostileHtml, seededRandom } from '../../test/draftFixtures';

/** Nodes of hostile markup as they would sit in a live surface, unfiltered (pasted by a browser). */
function rawNodes(html: string): Node[] {
  const parsed = new DOMParser().parseFromString(`<!doctype html><body>${html}`, 'text/html');
  // jsdom cannot attach a style element to a live document; every other element comes along.
  for (const style of Array.from(parsed.body.querySelectorAll('style'))) style.remove();
  return Array.from(parsed.body.childNodes).map((node) => document.importNode(node, true));
}

function allNodes(root: Node): Node[] {
  const nodes: Node[] = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ALL);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) nodes.push(node);
  return nodes;
}

describe('the block-by-block surface reader', () => {
  // Random edits of every kind a browser or a command makes; after each, the reader must
  // answer exactly what a full read of the surface answers, and leave nothing to filter.
  // Half the edits let the microtasks run before the next read, as a browser does between the
  // listeners of one event, so the observer's records are delivered to it rather than taken.
  it('answers what a full read answers, over random hostile surfaces and edits', { timeout: 60_000 }, async () => {
    const random = seededRandom(31);
    const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
    for (let round = 0; round < 30; round++) {
      const surface = document.createElement('div');
      document.body.append(surface);
      const reader = new DraftSurfaceReader(surface);
      const first = reader.read().html;
      surface.append(...rawNodes(randomHostileHtml(random)));
      for (let step = 0; step < 8; step++) {
        const { html } = reader.read();
        const full = sanitizeDraftSurface(surface);
        expect(full.altered).toBe(false);
        expect(html).toBe(full.html);
        expect(sanitizeDraftHtml(html)).toBe(html);
        const nodes = allNodes(surface);
        const target = nodes.length ? pick(nodes) : surface;
        const edit = random();
        if (edit < 0.3 && target instanceof Text) target.appendData(pick([' typed', '<b>', '&amp;', '\u00a0']));
        else if (edit < 0.45) target.parentNode?.removeChild(target);
        else if (edit < 0.6 && target instanceof Element)
          target.setAttribute(
            pick(['style', 'onclick', 'class']),
            pick(['font-weight: 700', 'x', 'ws-inserted-highlight']),
          );
        else if (edit < 0.8)
          (target instanceof Element ? target : surface).append(...rawNodes(randomHostileHtml(random)));
        else if (target instanceof Element && target.parentNode) unwrapKeepingSelection(target);
        else surface.append(document.createTextNode(' loose'));
        if (random() < 0.5) await Promise.resolve();
      }
      expect(first).toBe('');
      reader.disconnect();
      surface.remove();
    }
  });
});
