// The separator between a side column and the centre: drag with the primary button, or use
// the arrow keys (10 px), Home and End. Every width passes through the caller's clamp.
import { useRef, type KeyboardEvent, type PointerEvent } from 'react';

export const RESIZE_STEP = 10;

export interface ResizerProps {
  side: 'left' | 'right';
  label: string;
  value: number;
  min: number;
  max: number;
  onChange: (width: number) => void;
}

export function Resizer({ side, label, value, min, max, onChange }: ResizerProps) {
  const drag = useRef<{ pointerId: number; x: number; width: number } | null>(null);
  // The right column grows as the pointer moves left.
  const sign = side === 'left' ? 1 : -1;

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    drag.current = { pointerId: event.pointerId, x: event.clientX, width: value };
    event.currentTarget.setPointerCapture?.(event.pointerId);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const held = drag.current;
    if (!held || held.pointerId !== event.pointerId) return;
    onChange(held.width + sign * (event.clientX - held.x));
  };
  const end = (event: PointerEvent<HTMLDivElement>) => {
    if (drag.current?.pointerId !== event.pointerId) return;
    drag.current = null;
    event.currentTarget.releasePointerCapture?.(event.pointerId);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    let next: number | null = null;
    if (event.key === 'ArrowRight') next = value + sign * RESIZE_STEP;
    else if (event.key === 'ArrowLeft') next = value - sign * RESIZE_STEP;
    // Home and End go to the end of the range where the separator sits furthest left / right.
    else if (event.key === 'Home') next = side === 'left' ? min : max;
    else if (event.key === 'End') next = side === 'left' ? max : min;
    if (next === null) return;
    event.preventDefault();
    onChange(next);
  };

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={Math.round(value)}
      tabIndex={0}
      className={`ws-resizer ws-resizer--${side}`}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
      onKeyDown={onKeyDown}
    />
  );
}
