import { BrandMark } from '../components/BrandMark';

// Shown while the saved session is being restored.
export function OpeningScreen() {
  return (
    <main className="ws-opening" aria-busy="true">
      <BrandMark size="lg" pulse />
      <p className="ws-opening__caption" role="status">
        Opening Workspace
      </p>
    </main>
  );
}
