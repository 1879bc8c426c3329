// The main window's page: the setup assistant and the home view are built on this placeholder.
export function MainPage() {
  return (
    <main className="scroll-panel" data-page="main" style={{ height: "100%" }}>
      <h1 style={{ fontSize: "var(--text-2xl)", lineHeight: "var(--text-2xl-line-height)", margin: 24 }}>Kestro</h1>
    </main>
  );
}
