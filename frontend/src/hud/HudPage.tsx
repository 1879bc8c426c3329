export function HudPage() {
  return <div data-page="status-hud" />;
}
