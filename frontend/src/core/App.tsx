import { getBridge } from "./bridge";
import { pickPage } from "./routing";
import { useTheme } from "./theme";
import { HudPage } from "../hud/HudPage";
import { I18nProvider } from "../i18n/I18nProvider";
import { MainPage } from "../main/MainPage";
import { SettingsPage } from "../settings/SettingsPage";

function Page() {
  const page = pickPage(window.location.search, getBridge().currentWindowLabel());
  if (page === "hud") return <HudPage />;
  if (page === "settings") return <SettingsPage />;
  return <MainPage />;
}

/** The application root: installs the theme, then shows this window's page in its language. */
export function App() {
  useTheme();
  return (
    <I18nProvider>
      <Page />
    </I18nProvider>
  );
}
