// Whether the viewport is at most `width` pixels wide, following the media condition as the
// window resizes.
import { useEffect, useState } from 'react';

function matches(width: number): boolean {
  if (typeof window.matchMedia === 'function') return window.matchMedia(`(max-width: ${width}px)`).matches;
  return window.innerWidth <= width;
}

export function useViewportAtMost(width: number): boolean {
  const [at, setAt] = useState(() => matches(width));
  useEffect(() => {
    const update = () => setAt(matches(width));
    update();
    if (typeof window.matchMedia === 'function') {
      const query = window.matchMedia(`(max-width: ${width}px)`);
      query.addEventListener('change', update);
      return () => query.removeEventListener('change', update);
    }
    window.addEventListener('resize', update, { passive: true });
    return () => window.removeEventListener('resize', update);
  }, [width]);
  return at;
}
