// The settings window's page: the tabs are built on this placeholder.
export function SettingsPage() {
  return <main className="scroll-panel" data-page="settings" style={{ height: "100%" }} />;
}
