// Disposes an object built for one set of inputs once its successor is in place, and the last
// one when the component goes away. The disposal waits one turn of the event loop: a
// development remount (the library's strict mode runs every effect twice) takes the same
// object back into use before that turn, and it is kept.
import { useEffect, useRef } from 'react';

export function useDisposeReplaced(resource: { dispose(): void } | null | undefined) {
  const live = useRef<{ dispose(): void } | null>(null);
  useEffect(() => {
    if (!resource) return;
    live.current = resource;
    return () => {
      if (live.current === resource) live.current = null;
      setTimeout(() => {
        if (live.current !== resource) resource.dispose();
      }, 0);
    };
  }, [resource]);
}
