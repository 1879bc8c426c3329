import { getBridge } from "./bridge";
import { pickPage } from "./routing";
import { useTheme } from "./theme";
import { HudPage } from "../hud/HudPage";
import { MainPage } from "../main/MainPage";
import { SettingsPage } from "../settings/SettingsPage";

/** The application root: installs the theme, then shows the page of this window. */
export function App() {
  useTheme();
  const page = pickPage(window.location.search, getBridge().currentWindowLabel());
  if (page === "hud") return <HudPage />;
  if (page === "settings") return <SettingsPage />;
  return <MainPage />;
}
