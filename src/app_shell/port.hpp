#pragma once
// The shell's side of the calls that the settings store and the engine make upward: the engine notices,
// the window-policy hooks, the menu refresh, the appearance and a failed start that no page asked for.
// The status HUD's calls are left to the desktop's port, which derives from this one.

#include "app/shell_port.hpp"

namespace kestro::app_shell {

class AppShellPort : public app::ShellPort {
 public:
  void on_engine_phase(app::AppHandle& app, std::string_view phase) override;
  void on_engine_error(app::AppHandle& app, std::string_view kind, std::string_view message) override;
  void prepare_user_facing_window_show(app::AppHandle& app, std::string_view label) override;
  void reconcile_after_user_facing_window_show(app::AppHandle& app, std::string_view label) override;
  void hide_settings_before_shortcut_dictation(app::AppHandle& app) override;
  void refresh_menu(app::AppHandle& app) override;
  void reconcile_appearance(app::AppHandle& app) override;
  void on_background_start_failure(app::AppHandle& app, std::string_view message) override;
};

}  // namespace kestro::app_shell
