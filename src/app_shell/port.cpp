/*
 * Forwards each ShellPort call unchanged to the shell's free function of the same name, so the
 * settings store and the engine reach the tray, the window policy and the appearance only through
 * this interface. The one rename is the background start failure, which goes to
 * tell_background_start_failure. Nothing is stored here; each call acts on the handle it is given.
 */
#include "app_shell/port.hpp"

#include "app_shell/appearance.hpp"
#include "app_shell/reach.hpp"
#include "app_shell/tray.hpp"
#include "app_shell/window_policy.hpp"

namespace kestro::app_shell {

void AppShellPort::on_engine_phase(app::AppHandle& app, std::string_view phase) {
  // The namespace qualification is needed: an unqualified name inside the member would find the
  // member itself and recurse.
  app_shell::on_engine_phase(app, phase);
}
void AppShellPort::on_engine_error(app::AppHandle& app, std::string_view kind, std::string_view message) {
  app_shell::on_engine_error(app, kind, message);
}
void AppShellPort::prepare_user_facing_window_show(app::AppHandle& app, std::string_view label) {
  app_shell::prepare_user_facing_window_show(app, label);
}
void AppShellPort::reconcile_after_user_facing_window_show(app::AppHandle& app, std::string_view label) {
  app_shell::reconcile_after_user_facing_window_show(app, label);
}
void AppShellPort::hide_settings_before_shortcut_dictation(app::AppHandle& app) {
  app_shell::hide_settings_before_shortcut_dictation(app);
}
void AppShellPort::refresh_menu(app::AppHandle& app) { app_shell::refresh_menu(app); }
void AppShellPort::reconcile_appearance(app::AppHandle& app) { app_shell::reconcile_appearance(app); }
void AppShellPort::on_background_start_failure(app::AppHandle& app, std::string_view message) {
  app_shell::tell_background_start_failure(app, message);
}

}  // namespace kestro::app_shell
