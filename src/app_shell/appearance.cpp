/*
 * Maps the stored appearance text to a theme variant and hands it to the platform shell; each call
 * reads the current settings snapshot, so repeated or out-of-order calls simply apply the latest
 * value.
 */
#include "app_shell/appearance.hpp"

#include "app/diagnostics.hpp"
#include "app/desktop_app.hpp"
#include "settings/state.hpp"

namespace kestro::app_shell {

platform::ThemeVariant theme_variant_for(std::string_view appearance) {
  if (appearance == "light") return platform::ThemeVariant::Light;
  if (appearance == "dark") return platform::ThemeVariant::Dark;
  return platform::ThemeVariant::System;
}

void reconcile_appearance(app::AppHandle& app) {
  auto settings = app.try_state<settings::SettingsState>();
  auto shell = app::shell_of(app);
  // When either the settings state or the shell is missing, nothing is changed and nothing is
  // printed.
  if (!settings || !shell) return;
  if (auto set = shell->set_theme_variant(theme_variant_for(settings->snapshot().general.appearance)); !set) {
    app::diagnostic_line("app shell: failed to follow the appearance: ", set.error());
  }
}

}  // namespace kestro::app_shell
