export function App() {
  return (
    <main>
      <h1>Pelmiran</h1>
    </main>
  );
}
