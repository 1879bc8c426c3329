/*
 * Supplies the port lookup and the free functions that forward each upward call to whichever port
 * is registered on the handle at the moment of the call. When nothing is registered for a port
 * type, a shared do-nothing port of that type is returned, so callers never check for absence.
 * With the do-nothing shell, the optional calls (menu refresh, appearance, background start
 * failure) reach ShellPort's own empty bodies.
 */
#include "app/shell_port.hpp"

namespace kestro::app {
namespace {

// Overrides only the pure calls, with empty bodies; the three optional calls keep the base class's
// empty defaults.
class NoShell final : public ShellPort {
 public:
  void on_engine_phase(AppHandle&, std::string_view) override {}
  void on_engine_error(AppHandle&, std::string_view, std::string_view) override {}
  void status_hud_show(AppHandle&, StatusHudMode) override {}
  void status_hud_hide(AppHandle&) override {}
  void status_hud_reconcile_settings(AppHandle&) override {}
  void prepare_user_facing_window_show(AppHandle&, std::string_view) override {}
  void reconcile_after_user_facing_window_show(AppHandle&, std::string_view) override {}
  void hide_settings_before_shortcut_dictation(AppHandle&) override {}
};

class NoUpdater final : public UpdaterPort {
 public:
  void spawn_deferred_auto_download(AppHandle&) override {}
};

class NoDictation final : public DictationPort {
 public:
  void request_language_change_restart(AppHandle&) override {}
};

// One fallback object exists per port type. It is made on the first call that finds nothing
// registered; the static initialisation is thread-safe, and every later fallback call returns the
// same object.
template <class Port, class Default>
std::shared_ptr<Port> registered_or(const AppHandle& app) {
  if (auto port = app.try_state<Port>()) return port;
  // Never destroyed: worker threads may still report while the process exits.
  static const auto* nothing = new std::shared_ptr<Port>(std::make_shared<Default>());
  return *nothing;
}

}  // namespace

std::string_view status_hud_mode_text(StatusHudMode mode) {
  // Any mode other than Listening reads as "transcribing".
  return mode == StatusHudMode::Listening ? "listening" : "transcribing";
}

std::shared_ptr<ShellPort> shell_port(const AppHandle& app) { return registered_or<ShellPort, NoShell>(app); }
std::shared_ptr<UpdaterPort> updater_port(const AppHandle& app) {
  return registered_or<UpdaterPort, NoUpdater>(app);
}
std::shared_ptr<DictationPort> dictation_port(const AppHandle& app) {
  return registered_or<DictationPort, NoDictation>(app);
}

// Because the lookup happens on each call, a port registered after start-up is used from then on.
void on_engine_phase(AppHandle& app, std::string_view phase) { shell_port(app)->on_engine_phase(app, phase); }
void on_engine_error(AppHandle& app, std::string_view kind, std::string_view message) {
  shell_port(app)->on_engine_error(app, kind, message);
}
void status_hud_show(AppHandle& app, StatusHudMode mode) { shell_port(app)->status_hud_show(app, mode); }
void status_hud_hide(AppHandle& app) { shell_port(app)->status_hud_hide(app); }
void status_hud_reconcile_settings(AppHandle& app) { shell_port(app)->status_hud_reconcile_settings(app); }
void prepare_user_facing_window_show(AppHandle& app, std::string_view label) {
  shell_port(app)->prepare_user_facing_window_show(app, label);
}
void reconcile_after_user_facing_window_show(AppHandle& app, std::string_view label) {
  shell_port(app)->reconcile_after_user_facing_window_show(app, label);
}
void hide_settings_before_shortcut_dictation(AppHandle& app) {
  shell_port(app)->hide_settings_before_shortcut_dictation(app);
}
void refresh_menu(AppHandle& app) { shell_port(app)->refresh_menu(app); }
void reconcile_appearance(AppHandle& app) { shell_port(app)->reconcile_appearance(app); }
void on_background_start_failure(AppHandle& app, std::string_view message) {
  shell_port(app)->on_background_start_failure(app, message);
}
void spawn_deferred_auto_download(AppHandle& app) { updater_port(app)->spawn_deferred_auto_download(app); }
void request_language_change_restart(AppHandle& app) {
  dictation_port(app)->request_language_change_restart(app);
}

}  // namespace kestro::app
