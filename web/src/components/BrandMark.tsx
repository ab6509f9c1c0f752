// The product's logo mark: its initial letter on the accent gradient.
export function BrandMark({ size = 'md', pulse = false }: { size?: 'sm' | 'md' | 'lg'; pulse?: boolean }) {
  return (
    <span className={`ws-brand-mark ws-brand-mark--${size}${pulse ? ' ws-brand-mark--pulse' : ''}`} aria-hidden="true">
      P
    </span>
  );
}
